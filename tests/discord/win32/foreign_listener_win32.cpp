// No listener of another user on Windows: see foreign_listener.h. Only Win32 code belongs
// in this file.
#include "../foreign_listener.h"

namespace mau::discord::test {

struct ForeignListener::Impl {};

ForeignListener::ForeignListener() = default;
ForeignListener::~ForeignListener() = default;

std::string ForeignListener::Unavailable() {
  return "a pipe server of another user needs a second Windows account, and under wine every "
         "process runs as the same user; the refusal of another user's pipe is tested through "
         "PipeCallTable";
}

bool ForeignListener::Start(const std::string&, int, std::string* error) {
  *error = Unavailable();
  return false;
}

int ForeignListener::connections() const { return 0; }
int ForeignListener::hang_ups() const { return 0; }
long ForeignListener::bytes() const { return 0; }

}  // namespace mau::discord::test

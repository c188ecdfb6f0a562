/*
 * Test helpers: a uniquely named temporary folder that is removed with its contents when
 * destroyed, an environment variable that is changed for one scope and then restored, a locale
 * setter and a whole-file reader. If the locale is missing, SetTestLocale compiles it with
 * localedef into a TempDir. It then points LOCPATH there through a ScopedEnv only while setlocale
 * runs.
 */
#include "support/test_support.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process_info.h"

namespace mau::test {

namespace {

// On Windows an empty value removes the variable, so there both nullopt and an empty string unset
// it; on POSIX only nullopt unsets.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("mau-test-" + std::to_string(CurrentProcessId()) + "-" +
                    std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    // create_directory returns false when the name already exists, so the loop moves on to the
    // next counter value until it makes a folder of its own.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // A variable that was unset at construction leaves old_ empty, so the destructor unsets it
  // again.
  if (const char* old = std::getenv(name)) old_ = old;
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, old_); }

bool SetTestLocale(const char* posixName, const char* windowsName, const TempDir& dir,
                   std::string* why) {
#ifdef _WIN32
  (void)posixName;
  (void)dir;
  if (std::setlocale(LC_ALL, windowsName) != nullptr) return true;
  *why = std::string("the system has no ") + windowsName + " locale";
  return false;
#else
  (void)windowsName;
  if (std::setlocale(LC_ALL, posixName) != nullptr) return true;
  const std::string name = posixName;  // language_TERRITORY.CHARSET
  const size_t dot = name.find('.');
  // For "en_US.UTF-8" this runs localedef -i en_US -f UTF-8 and writes to dir/en_US.UTF-8, the
  // folder name that setlocale looks up under LOCPATH.
  const std::string command = "localedef -c -i " + name.substr(0, dot) + " -f " +
                              name.substr(dot + 1) + " '" + dir.str() + "/" + name +
                              "' >/dev/null 2>&1";
  // Only a shell that cannot be started fails here; a failing localedef shows up as the second
  // setlocale failing.
  if (std::system(command.c_str()) == -1) {
    *why = "localedef cannot be run";
    return false;
  }
  // glibc reads LOCPATH when a locale is set, not after.
  const ScopedEnv path("LOCPATH", dir.str());
  if (std::setlocale(LC_ALL, posixName) != nullptr) return true;
  *why = "localedef could not generate " + name + " (is the locales package installed?)";
  return false;
#endif
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Read in binary mode so that line ends arrive as they are stored.
  out << in.rdbuf();
  return out.str();
}

}  // namespace mau::test

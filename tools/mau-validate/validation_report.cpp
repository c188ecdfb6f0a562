#include "validation_report.h"

#include <rapidjson/document.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace mau::validate {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t Utf8Length(const std::string& text, size_t i) {
  // Bytes are read as unsigned so that lead bytes of 0x80 and above compare correctly, whether
  // char is signed or not.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 are left out because they can only encode values below 0x80, so two-byte
  // sequences need no overlong test below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of text is rejected rather than read past.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Six payload bits per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is
    // three bytes long.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Rejects longer encodings of smaller values, the UTF-16 surrogate halves, and anything past
  // U+10FFFF, such as what F4 90 and above would give.
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// Pairs become object members in their given order; names are not checked for duplicates.
std::string EvidenceJson(const std::vector<std::pair<std::string, std::string>>& evidence) {
  std::string json = "{";
  for (size_t i = 0; i < evidence.size(); ++i) {
    if (i != 0) json += ',';
    json += JsonString(evidence[i].first) + ':' + JsonString(evidence[i].second);
  }
  return json + '}';
}

std::string FindingJson(const Finding& finding) {
  return "{\"rule\":" + JsonString(finding.rule) + ",\"message\":" + JsonString(finding.message) +
         ",\"evidence\":" + EvidenceJson(finding.evidence) + '}';
}

// A value of the wrong type reads as empty text, so one odd field does not stop the line from
// being read.
std::string Text(const rapidjson::Value& value) {
  return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : "";
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    // Only the single bad byte is replaced and skipped, so decoding picks up again at the very
    // next byte.
    if (length == 0) {
      json += "\\ufffd";
      ++i;
      continue;
    }
    const char c = text[i];
    if (length > 1) {
      json.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\t') {
      json += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
    i += length;
  }
  return json + '"';
}

// ---------------------------------------------------------------- the child's side

ReportWriter::ReportWriter(const std::filesystem::path& path)
    : file_(path, std::ios::binary | std::ios::trunc) {}

void ReportWriter::Line(const std::string& json) {
  std::lock_guard<std::mutex> guard(lock_);
  // A file that failed to open drops every line without a word; ok() is how callers learn of it.
  if (!file_.is_open()) return;
  file_ << json << '\n';
  // Flushing after each line means a crash of the child can lose at most the line being written.
  file_.flush();
}

void ReportWriter::Step(const std::string& step) { Line("{\"step\":" + JsonString(step) + '}'); }

void ReportWriter::WriteFinding(const Finding& finding) {
  Line("{\"finding\":" + FindingJson(finding) + '}');
}

void ReportWriter::Note(const std::string& note) { Line("{\"note\":" + JsonString(note) + '}'); }

void ReportWriter::Unloadable(const std::string& reason) {
  Line("{\"unloadable\":" + JsonString(reason) + '}');
}

void ReportWriter::Done() { Line("{\"done\":true}"); }

// ---------------------------------------------------------------- the parent's side

CheckLines ReadCheckLines(const std::filesystem::path& path) {
  CheckLines lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Each line is parsed by itself, so a line cut off or broken costs only that line.
  while (std::getline(in, line)) {
    rapidjson::Document document;
    document.Parse(line.c_str(), line.size());
    if (document.HasParseError() || !document.IsObject()) continue;
    // Later lines overwrite earlier ones, leaving the step the child last reached.
    if (document.HasMember("step")) lines.lastStep = Text(document["step"]);
    if (document.HasMember("note")) lines.notes.push_back(Text(document["note"]));
    if (document.HasMember("unloadable")) lines.unloadable = Text(document["unloadable"]);
    // Only a done line sets this; a child that dies before Done leaves it false.
    if (document.HasMember("done")) lines.done = true;
    if (document.HasMember("finding") && document["finding"].IsObject()) {
      const rapidjson::Value& found = document["finding"];
      Finding finding;
      if (found.HasMember("rule")) finding.rule = Text(found["rule"]);
      if (found.HasMember("message")) finding.message = Text(found["message"]);
      if (found.HasMember("evidence") && found["evidence"].IsObject()) {
        for (const auto& member : found["evidence"].GetObject()) {
          finding.evidence.emplace_back(Text(member.name), Text(member.value));
        }
      }
      lines.findings.push_back(std::move(finding));
    }
  }
  return lines;
}

// A check passes when it has no findings; an empty list of checks passes.
bool ValidationReport::passed() const {
  for (const CheckResult& check : checks) {
    if (!check.passed()) return false;
  }
  return true;
}

std::string ReportText(const ValidationReport& report) {
  std::ostringstream text;
  text << report.validator << ": " << report.plugin << "\n"
       << "strictness " << report.strictness << ", seed " << report.seed << "\n\n";
  size_t failed = 0;
  for (const CheckResult& check : report.checks) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", check.seconds);
    // Names shorter than 12 are padded out to a column, and longer ones get a single space:
    // "export" (6) gets 6 spaces.
    text << (check.passed() ? "  pass  " : "  FAIL  ") << check.name
         << std::string(check.name.size() < 12 ? 12 - check.name.size() : 1, ' ')
         << check.description << " (" << seconds << ")\n";
    for (const std::string& note : check.notes) text << "          " << note << "\n";
    for (const Finding& finding : check.findings) {
      text << "        - [" << finding.rule << "] " << finding.message << "\n";
      for (const auto& [name, value] : finding.evidence) {
        text << "            " << name << ": " << value << "\n";
      }
    }
    if (!check.passed()) ++failed;
  }
  text << "\n";
  if (failed == 0) {
    // With no checks at all this reads "All 0 checks passed."
    text << "All " << report.checks.size() << " checks passed.\n";
  } else {
    text << failed << " of " << report.checks.size() << " checks failed.\n";
  }
  return text.str();
}

std::string ReportJson(const ValidationReport& report) {
  std::string json = "{\"validator\":" + JsonString(report.validator) +
                     ",\"plugin\":" + JsonString(report.plugin) +
                     ",\"strictness\":" + std::to_string(report.strictness) +
                     ",\"seed\":" + std::to_string(report.seed) +
                     ",\"passed\":" + (report.passed() ? "true" : "false") + ",\"checks\":[";
  for (size_t i = 0; i < report.checks.size(); ++i) {
    const CheckResult& check = report.checks[i];
    char seconds[32];
    // Three decimals here, while the readable report shows one.
    std::snprintf(seconds, sizeof seconds, "%.3f", check.seconds);
    // A comma goes before every element but the first.
    if (i != 0) json += ',';
    json += "{\"name\":" + JsonString(check.name) +
            ",\"description\":" + JsonString(check.description) +
            ",\"passed\":" + (check.passed() ? "true" : "false") + ",\"seconds\":" + seconds +
            ",\"findings\":[";
    for (size_t k = 0; k < check.findings.size(); ++k) {
      if (k != 0) json += ',';
      json += FindingJson(check.findings[k]);
    }
    json += "],\"notes\":[";
    for (size_t k = 0; k < check.notes.size(); ++k) {
      if (k != 0) json += ',';
      json += JsonString(check.notes[k]);
    }
    json += "]}";
  }
  return json + "]}";
}

}  // namespace mau::validate

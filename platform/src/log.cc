#include "platform/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/configuration.h"
#include "platform/database.h"

namespace heliq {
namespace {

// The most one entry writes; a longer one is cut, saying how much was left out.
constexpr size_t kMaxEntryBytes = 16 << 10;

std::shared_ptr<spdlog::logger> Logger() {
  static std::once_flag once;
  static std::shared_ptr<spdlog::logger> logger;
  std::call_once(once, [] {
    std::string file;
    try {
      file = SettingValue("log", "file");
      if (!file.empty() && file.front() != '/') {
        file = SettingValue("", "install_dir").empty()
                   ? file
                   : (std::filesystem::absolute(SettingValue("", "install_dir")) / file).string();
      }
    } catch (...) {
      file.clear();
    }
    try {
      if (!file.empty()) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        logger = std::make_shared<spdlog::logger>(
            "heliq", std::make_shared<spdlog::sinks::basic_file_sink_mt>(file));
      }
    } catch (...) {
      logger.reset();
    }
    if (!logger) {
      logger = std::make_shared<spdlog::logger>("heliq",
                                                std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    // Errors reach the file at once, everything else within a second (a crash loses at most
    // that second of the access log).
    logger->flush_on(spdlog::level::warn);
    spdlog::register_logger(logger);
    spdlog::flush_every(std::chrono::seconds(1));
  });
  return logger;
}

// One line however hostile the text: secrets blanked, control characters visible (a caller's
// CR LF cannot forge an entry), the length capped.
std::string LogLine(std::string text) {
  std::string line = EscapeControlCharacters(RedactSecrets(std::move(text)));
  if (line.size() > kMaxEntryBytes) {
    const size_t cut = line.size() - kMaxEntryBytes;
    line.resize(kMaxEntryBytes);
    line += fmt::format("... ({} bytes cut)", cut);
  }
  return line;
}

class FileLog final : public Log {
 public:
  void LogEvent(std::string_view source, std::string_view text, int32_t level,
                const Variant& extra) override {
    std::string entry = fmt::format("[{}] {}", source, text);
    if (!extra.IsBlank()) entry += fmt::format(" | {}", extra.ToTextOrEmpty());
    Logger()->log(level <= 0 ? spdlog::level::err : spdlog::level::warn, "{}",
                  LogLine(std::move(entry)));
  }
};

size_t FindIgnoringCase(const std::string& text, std::string_view word, size_t from) {
  for (size_t pos = from; pos + word.size() <= text.size(); ++pos) {
    if (EqualsIgnoreCase(std::string_view(text).substr(pos, word.size()), word)) return pos;
  }
  return std::string::npos;
}

// Passwords written inside connection strings are blanked whether or not they are configured
// secrets (a connection string from the environment, one quoted in a driver's message): the libpq
// keyword form `password = value` / `password='quoted value'` and the URI form
// `scheme://user:password@host`.
void BlankConnectionPasswords(std::string& text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (size_t pos = FindIgnoringCase(text, "password", 0); pos != std::string::npos;
       pos = FindIgnoringCase(text, "password", pos + 1)) {
    size_t start = pos + 8;
    while (start < text.size() && text[start] == ' ') ++start;
    if (start >= text.size() || text[start] != '=') continue;
    ++start;
    while (start < text.size() && text[start] == ' ') ++start;
    size_t end = start;
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\') ++end;
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && !is_space(text[end]) && text[end] != '&' && text[end] != '"') {
        ++end;
      }
    }
    if (end > start) text.replace(start, end - start, "***");
  }
  for (size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos + 3)) {
    const size_t start = pos + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '@' && text[end] != '/' && !is_space(text[end])) {
      ++end;
    }
    const size_t colon = text.find(':', start);
    if (end < text.size() && text[end] == '@' && colon < end) {
      text.replace(colon + 1, end - colon - 1, "***");
    }
  }
}

}  // namespace

std::string RedactSecrets(std::string text) {
  BlankConnectionPasswords(text);
  std::vector<std::string> secrets;
  try {
    secrets = SecretValues();
  } catch (...) {
    return text;
  }
  for (const auto& secret : secrets) {
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\r':
        escaped += "\\r";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\0':
        escaped += "\\0";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          escaped += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string QuoteCallerText(std::string_view text, size_t max_bytes) {
  const bool cut = text.size() > max_bytes;
  std::string quoted = EscapeControlCharacters(text.substr(0, max_bytes));
  for (size_t pos = quoted.find('"'); pos != std::string::npos; pos = quoted.find('"', pos + 2)) {
    quoted.insert(pos, 1, '\\');
  }
  return "\"" + quoted + (cut ? "...\"" : "\"");
}

void LogInfo(std::string_view text) { Logger()->info("{}", LogLine(std::string(text))); }

void RegisterLogComponent() {
  ComponentRegistry::Global().Register(kLogClassId, [] { return std::make_unique<FileLog>(); });
}

}  // namespace heliq

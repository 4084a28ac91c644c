// kxreg: command-line access to a configuration store, for fixtures, installers and
// debugging. See Usage() for the commands and exit codes.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/reg_key.h"
#include "tools/kxreg/reg_dump.h"
#include "tools/kxreg/reg_import.h"

namespace {

// Usage prints these numbers as plain text, so a change here needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStore = 3;
// 64 * 1,048,576 = 67,108,864 bytes. ReadInput spells the limit out in its message, so the two
// must change together.
constexpr size_t kMaxImportBytes = 64u << 20;

// Prints to stderr even for --help, which keeps stdout for what dump and get answer. It returns
// kExitUsage so that a command can refuse its arguments with `return Usage();`.
int Usage() {
  std::fputs(
      "usage: kxreg [--file PATH | --hive hkcu|hklm] COMMAND\n"
      "  dump [KEY]                 print KEY (default: the root) and everything below\n"
      "  get KEY VALUE              print one value\n"
      "  set KEY VALUE TYPE DATA    TYPE: sz, expand_sz, dword (decimal or 0x hex),\n"
      "                             binary (hex bytes, e.g. 01,02,ff)\n"
      "  delete KEY [VALUE]         delete a value, or the key with its whole tree\n"
      "  import FILE                read a dump (\"-\" for standard input), all or nothing\n"
      "KEY is a path such as Software\\Morvelta\\Client; \"\" is the root.\n"
      "--hive hklm is read-only; write the machine store with --file.\n"
      "exit: 0 ok, 1 not found, 2 usage or parse error, 3 store error\n",
      stderr);
  return kExitUsage;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kxreg: %s\n", message.c_str());
  return code;
}

// No default case, so a compiler that warns about unhandled enumerators points here when RegStatus
// grows; "?" answers a value that matches no case.
const char* StatusText(kx::RegStatus status) {
  switch (status) {
    case kx::RegStatus::kOk:
      return "ok";
    case kx::RegStatus::kNotFound:
      return "not found";
    case kx::RegStatus::kAccessDenied:
      return "read-only";
    case kx::RegStatus::kInvalidName:
      return "invalid name";
    case kx::RegStatus::kKeyDeleted:
      return "key deleted";
    case kx::RegStatus::kIoError:
      return "store error";
  }
  return "?";
}

// Read-only, deleted-key and I/O failures share kExitStore through the default. An invalid name
// counts as a usage error because it came from the command line or the import file.
int ExitFor(kx::RegStatus status) {
  switch (status) {
    case kx::RegStatus::kOk:
      return kExitOk;
    case kx::RegStatus::kNotFound:
      return kExitNotFound;
    case kx::RegStatus::kInvalidName:
      return kExitUsage;
    default:
      return kExitStore;
  }
}

int FailStatus(kx::RegStatus status, const std::string& what) {
  return Fail(ExitFor(status), what + ": " + StatusText(status));
}

// True for anything stat can reach, a directory included.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Takes -2147483648 to 4294967295, so a number may be written signed or unsigned. `data` changes
// only on success and then holds four bytes, lowest first: "0x1f" gives 1f 00 00 00 and "-1" gives
// ff ff ff ff.
bool ParseDword(const std::string& text, std::vector<uint8_t>* data) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // A bare "0x" is too short to count as hex; read as decimal it stops at the 'x' and is refused.
  // Base 10 instead of 0 keeps "010" at ten, not octal eight.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const long long number = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // errno catches overflow of long long itself, `end` catches missing digits and trailing text,
  // and the bounds catch what long long holds but 32 bits do not.
  if (errno != 0 || end == text.c_str() || *end != '\0' || number < INT32_MIN ||
      number > static_cast<long long>(UINT32_MAX) || (hex && text[2] == '-')) {
    return false;
  }
  const auto value = static_cast<uint32_t>(number);
  *data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return true;
}

// Hex bytes with optional ',', ':' or blank separators.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* data) {
  // Separators are dropped before the digits are paired, so "01,02,ff" and "0102ff" both give
  // three bytes. Empty text is accepted and gives empty data.
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ':' || c == ' ') continue;
    // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  // An odd count would leave a last digit without a partner. Past this test stoi cannot throw,
  // since each pair is two checked hex digits.
  if (digits.size() % 2 != 0) return false;
  data->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    data->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Appends to `text`, so the caller passes it empty; after a failure it may hold part of the input.
bool ReadInput(const std::string& path, std::string* text, std::string* why) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      *why = path + ": " + std::strerror(errno);
      return false;
    }
    in = &file;
  }
  std::vector<char> buffer(64 * 1024);
  // The last read usually falls short and sets the fail bit, yet gcount still tells how many bytes
  // arrived, so they are appended before the loop ends. Testing the size after each chunk stops an
  // endless stdin at most one 64 KiB chunk past the limit.
  while (*in) {
    in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    text->append(buffer.data(), static_cast<size_t>(in->gcount()));
    if (text->size() > kMaxImportBytes) {
      *why = path + ": larger than 64 MiB";
      return false;
    }
  }
  return true;
}

// The command line as main splits it. `args[0]` is the command itself, so the argument counts
// tested by the commands include it. A non-empty `file` wins over `hive_machine` in OpenStore.
struct Options {
  std::string file;
  bool hive_machine = false;
  std::vector<std::string> args;
};

// Which store to use, opened for what the command needs.
std::shared_ptr<kx::RegistryFile> OpenStore(const Options& options, bool write, bool create,
                                            int* exit_code) {
  // On failure the message is already printed and *exit_code set; on success *exit_code is left
  // alone. `write` and `create` matter only with --file: a hive is fetched the same way for each
  // command, so a refused write shows up in the later key calls.
  std::string error;
  std::shared_ptr<kx::RegistryFile> file;
  if (!options.file.empty()) {
    // Set and Import pass `create`; Dump, Get and Delete need an existing file, and a missing one
    // is a store error (3), not "not found" (1).
    if (!create && !FileExists(options.file)) {
      *exit_code = Fail(kExitStore, options.file + ": no such store");
      return nullptr;
    }
    file = kx::RegistryFile::Open(options.file, write, &error);
  } else {
    file =
        kx::Registry::Get(options.hive_machine ? kx::Hive::kLocalMachine : kx::Hive::kCurrentUser);
    if (file == nullptr) error = "cannot open the hive's store";
  }
  if (file == nullptr) *exit_code = Fail(kExitStore, error);
  return file;
}

// Splits "a\b\c" into "a\b" and "c".
void SplitLeaf(const std::string& path, std::string* parent, std::string* leaf) {
  // A path without a backslash is a direct child of the root, so its parent becomes "".
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    parent->clear();
    *leaf = path;
  } else {
    *parent = path.substr(0, slash);
    *leaf = path.substr(slash + 1);
  }
}

int Dump(const Options& options) {
  if (options.args.size() > 2) return Usage();
  const std::string path = options.args.size() == 2 ? options.args[1] : "";
  int code = kExitOk;
  auto file = OpenStore(options, false, false, &code);
  if (file == nullptr) return code;
  kx::RegKey key;
  kx::RegStatus status = kx::RegKey::Open(file, path, true, false, &key);
  if (status != kx::RegStatus::kOk) return FailStatus(status, "[" + path + "]");
  std::string out;
  status = kxreg::DumpTree(key, &out);
  // Whatever was collected before a failure is still printed; the exit code and stderr tell that
  // the dump is incomplete.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status == kx::RegStatus::kOk ? kExitOk : FailStatus(status, "dump");
}

int Get(const Options& options) {
  if (options.args.size() != 3) return Usage();
  int code = kExitOk;
  auto file = OpenStore(options, false, false, &code);
  if (file == nullptr) return code;
  kx::RegKey key;
  kx::RegStatus status = kx::RegKey::Open(file, options.args[1], true, false, &key);
  if (status != kx::RegStatus::kOk) return FailStatus(status, "[" + options.args[1] + "]");
  kx::RegValue value;
  status = key.QueryValue(options.args[2], &value);
  if (status != kx::RegStatus::kOk) return FailStatus(status, options.args[2]);
  // %s prints the whole value because FormatValueData writes a NUL in the data as an escape or as
  // hex, never as a raw byte that would cut the text short.
  std::printf("%s\n", kxreg::FormatValueData(value).c_str());
  return kExitOk;
}

int Set(const Options& options) {
  if (options.args.size() != 5) return Usage();
  // Type and data are checked in full before OpenStore, so a bad operand returns before any store
  // is opened for writing.
  const std::string& type = options.args[3];
  const std::string& data = options.args[4];
  kx::RegValue value;
  value.name = options.args[2];
  if (type == "sz" || type == "expand_sz") {
    value.type = type == "sz" ? kx::kRegSz : kx::kRegExpandSz;
    // Stores exactly the argument's bytes, with no terminating NUL: "abc" becomes three bytes.
    value.data.assign(data.begin(), data.end());
  } else if (type == "dword") {
    value.type = kx::kRegDword;
    if (!ParseDword(data, &value.data)) return Fail(kExitUsage, "bad dword: " + data);
  } else if (type == "binary") {
    value.type = kx::kRegBinary;
    if (!ParseHexBytes(data, &value.data)) return Fail(kExitUsage, "bad hex bytes: " + data);
  } else {
    return Fail(kExitUsage, "unknown type " + type + " (sz, expand_sz, dword, binary)");
  }
  int code = kExitOk;
  auto file = OpenStore(options, true, true, &code);
  if (file == nullptr) return code;
  kx::RegKey key;
  kx::RegStatus status = kx::RegKey::Open(file, options.args[1], false, true, &key);
  if (status != kx::RegStatus::kOk) return FailStatus(status, "[" + options.args[1] + "]");
  status = key.SetValue(value.name, value.type, value.data);
  return status == kx::RegStatus::kOk ? kExitOk : FailStatus(status, value.name);
}

int Delete(const Options& options) {
  if (options.args.size() != 2 && options.args.size() != 3) return Usage();
  const std::string& path = options.args[1];
  int code = kExitOk;
  auto file = OpenStore(options, true, false, &code);
  if (file == nullptr) return code;
  kx::RegKey key;
  kx::RegStatus status;
  // The count decides, not the content: `delete KEY ""` has three arguments and so addresses the
  // default value, not the key.
  if (options.args.size() == 3) {
    status = kx::RegKey::Open(file, path, false, false, &key);
    if (status == kx::RegStatus::kOk) status = key.DeleteValue(options.args[2]);
    return status == kx::RegStatus::kOk ? kExitOk : FailStatus(status, options.args[2]);
  }
  // A key is deleted through its parent, and the root has none: SplitLeaf would give an empty
  // parent and an empty leaf.
  if (path.empty()) return Fail(kExitUsage, "the root key cannot be deleted");
  std::string parent;
  std::string leaf;
  // For Software\Morvelta\Client this opens Software\Morvelta and deletes Client there.
  SplitLeaf(path, &parent, &leaf);
  status = kx::RegKey::Open(file, parent, false, false, &key);
  if (status == kx::RegStatus::kOk) status = key.DeleteSubKey(leaf);
  return status == kx::RegStatus::kOk ? kExitOk : FailStatus(status, "[" + path + "]");
}

// The input is read and parsed to its end before the store is opened, so a syntax error on the
// last line still leaves the store untouched. Input that cannot be read exits with 2, like a parse
// error.
int Import(const Options& options) {
  if (options.args.size() != 2) return Usage();
  const std::string& source = options.args[1];
  std::string text;
  std::string why;
  if (!ReadInput(source, &text, &why)) return Fail(kExitUsage, why);
  std::vector<kxreg::ImportKey> keys;
  kxreg::ImportError error;
  if (!kxreg::ParseImport(text, &keys, &error)) {
    return Fail(kExitUsage, source + ":" + std::to_string(error.line) + ": " + error.message);
  }
  int code = kExitOk;
  auto file = OpenStore(options, true, true, &code);
  if (file == nullptr) return code;
  const kx::RegStatus status = kxreg::ApplyImport(file, keys, &error);
  if (status == kx::RegStatus::kOk) return kExitOk;
  return Fail(ExitFor(status) == kExitNotFound ? kExitStore : ExitFor(status),
              source + ":" + std::to_string(error.line) + ": " + error.message + ": " +
                  StatusText(status) + " (nothing was written)");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int i = 1;
  // Options come before the command: the first argument that is not one ends the loop, and the
  // rest is passed on as it stands, even if it looks like an option.
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // A second --file, or one without a path, does not match here; it ends the loop, is taken for
    // the command and leads to Usage. --hive may be repeated, and the last one counts.
    if (arg == "--file" && i + 1 < argc && options.file.empty()) {
      options.file = argv[++i];
      // OpenStore reads an empty path as no --file at all and would turn to a hive instead.
      if (options.file.empty()) return Usage();
    } else if (arg == "--hive" && i + 1 < argc) {
      const std::string hive = argv[++i];
      if (hive != "hkcu" && hive != "hklm") return Usage();
      options.hive_machine = hive == "hklm";
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return kExitOk;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) options.args.emplace_back(argv[i]);
  if (options.args.empty()) return Usage();
  const std::string& command = options.args[0];
  if (command == "dump") return Dump(options);
  if (command == "get") return Get(options);
  if (command == "set") return Set(options);
  if (command == "delete") return Delete(options);
  if (command == "import") return Import(options);
  return Usage();
}

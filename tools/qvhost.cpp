// qvhost: loads libqvagent.so as the player's agent does (dlopen, RTLD_NOW |
// RTLD_LOCAL) and calls exported entry points by name, one or several per run, so that a person or
// an integration test can drive the library from a shell. It also reads and
// sets single bytes of the player's shared status area.
//
//   qvhost [--lib PATH] [--wait-gone FILE] call NAME [ARG...] [-- NAME [ARG...]]...
//   qvhost [--lib PATH] list
//   qvhost shm get OFFSET
//   qvhost shm set OFFSET VALUE
//
// Every entry point is one row of the table in entries(): the name typed, the
// symbol looked up, the result kind and one marshaller per parameter. The row
// is checked at compile time against the declaration in qvagent.h.
//
// Exit status: 0 after a call, 2 for a usage error (nothing is loaded), 1 when
// the library or a symbol cannot be found or the status area cannot be used.

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvagent.h"

namespace {

constexpr const char* kDefaultLibrary = "libqvagent.so.1";
constexpr const char* kNullArgument = "--null";
constexpr const char* kUsageLine =
    "usage: qvhost [--lib PATH] call NAME [ARG...] [-- NAME [ARG...]]... | [--lib PATH] list | "
    "shm get OFFSET | shm set OFFSET VALUE";

// The platform's shared status area.
constexpr key_t kShmKey = 7977;
constexpr int kShmSize = 4096;

// A bad command line: exit 2, before anything is loaded.
struct UsageError {
  std::string message;
};
// The library, a symbol or the status area is not usable: exit 1.
struct RuntimeError {
  std::string message;
};

[[noreturn]] void usage_error(std::string message) { throw UsageError{std::move(message)}; }
[[noreturn]] void runtime_error(std::string message) { throw RuntimeError{std::move(message)}; }

// Text as a C-style quoted string on one line, so that every output line of
// qvhost stays one line whatever the library hands back.
std::string quote(const char* text, std::size_t length) {
  std::string out = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string quote(const char* text) { return quote(text, std::strlen(text)); }

// Strict decimal: optional sign, digits only, within [low, high].
bool parse_decimal(const std::string& text, long long low, long long high, long long* value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (i == text.size()) return false;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

class Library {
 public:
  explicit Library(std::string path) : path_(std::move(path)) {}

  void open() {
    if (handle_ != nullptr) return;
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      runtime_error("cannot load " + path_ + ": " + (why != nullptr ? why : "unknown error"));
    }
  }

  void* symbol(const char* symbol, const char* name) {
    open();
    dlerror();
    void* address = dlsym(handle_, symbol);
    if (address == nullptr) {
      runtime_error(std::string("symbol ") + symbol + " (" + name + ") is missing from " + path_);
    }
    return address;
  }

  template <class Fn>
  Fn function(const char* symbol, const char* name) {
    return reinterpret_cast<Fn>(this->symbol(symbol, name));
  }

  // The library's own entry point by its table name, for the helpers that
  // qvhost needs around a call (list building and release).
  template <class Fn>
  Fn helper(const char* name);

 private:
  std::string path_;
  void* handle_ = nullptr;  // never closed: the library may leave a thread running
};

// Where an argument stands, for messages and for the output lines.
struct Where {
  const char* entry;  // table name
  int argument;       // 1-based among the ARGs typed after NAME
};

// "NAME: argument 2 "12x" is not a decimal int"; `problem` is the last part.
std::string bad_argument(const Where& where, const std::string& text, const std::string& problem) {
  return where.entry + std::string(": argument ") + std::to_string(where.argument) + " " +
         quote(text.c_str(), text.size()) + " " + problem;
}

void print_arg_text(int position, const char* text, std::size_t length) {
  std::printf("qvhost: arg %d = %s\n", position, quote(text, length).c_str());
}

// ---- Marshallers ------------------------------------------------------------
// One per parameter kind. Each names the C++ parameter type, how many ARGs it
// takes, and how it is described by `list`; parse() sees its ARGs before the
// library is loaded, prepare() may look up helpers in the library, value() is
// what is passed, report() prints what the call left behind (outputs).

struct Marshaller {
  static constexpr int kArgs = 0;
  void parse(const std::string* /*args*/, const Where& /*where*/) {}
  void prepare(Library& /*library*/) {}
  void report(int /*position*/) {}
};

// Text: a writable copy of the ARG, exactly its size; "--null" passes null.
struct Text : Marshaller {
  using type = char*;
  static constexpr int kArgs = 1;
  static std::string kind() { return "text"; }
  void parse(const std::string* args, const Where&) {
    null_ = *args == kNullArgument;
    copy_.assign(args->begin(), args->end());
    copy_.push_back('\0');
  }
  type value() { return null_ ? nullptr : copy_.data(); }

 private:
  std::vector<char> copy_;
  bool null_ = false;
};

// A caller's buffer of N bytes that the function reads and writes: zeroed,
// the ARG copied in, printed after the call; "--null" passes null.
template <std::size_t N>
struct InOut : Marshaller {
  using type = char*;
  static constexpr int kArgs = 1;
  static std::string kind() { return "in/out text[" + std::to_string(N) + "]"; }
  void parse(const std::string* args, const Where& where) {
    null_ = *args == kNullArgument;
    if (null_) return;
    if (args->size() >= N) {
      usage_error(bad_argument(where, *args, "is longer than " + std::to_string(N - 1) + " characters"));
    }
    std::memcpy(buffer_, args->data(), args->size());
  }
  type value() { return null_ ? nullptr : buffer_; }
  void report(int position) {
    if (null_) {
      std::printf("qvhost: arg %d = (null)\n", position);
    } else {
      print_arg_text(position, buffer_, strnlen(buffer_, N));
    }
  }

 private:
  char buffer_[N] = {};
  bool null_ = false;
};

// An output buffer of N bytes, zeroed or starting with the text Init, printed
// after the call. Takes no ARG.
template <std::size_t N, char... Init>
struct Out : Marshaller {
  static_assert(sizeof...(Init) < N, "the initial text must leave room for its terminator");
  using type = char*;
  static std::string kind() {
    std::string k = "out text[" + std::to_string(N) + "]";
    if (sizeof...(Init) > 0) {
      const char init[] = {Init..., '\0'};
      k += " starting " + quote(init);
    }
    return k;
  }
  type value() { return buffer_; }
  void report(int position) { print_arg_text(position, buffer_, strnlen(buffer_, N)); }

 private:
  char buffer_[N] = {Init...};
};

template <class T>
bool parse_integer_arg(const std::string& text, T* value) {
  long long v = 0;
  if (!parse_decimal(text, static_cast<long long>(std::numeric_limits<T>::min()),
                     static_cast<long long>(std::numeric_limits<T>::max()), &v)) {
    return false;
  }
  *value = static_cast<T>(v);
  return true;
}

struct Int : Marshaller {
  using type = int;
  static constexpr int kArgs = 1;
  static std::string kind() { return "int"; }
  void parse(const std::string* args, const Where& where) {
    if (!parse_integer_arg(*args, &value_)) usage_error(bad_argument(where, *args, "is not a decimal int"));
  }
  type value() const { return value_; }

 private:
  int value_ = 0;
};

struct UInt : Marshaller {
  using type = unsigned int;
  static constexpr int kArgs = 1;
  static std::string kind() { return "unsigned int"; }
  void parse(const std::string* args, const Where& where) {
    if (args->empty() || (*args)[0] == '-' || !parse_integer_arg(*args, &value_)) {
      usage_error(bad_argument(where, *args, "is not a decimal unsigned int"));
    }
  }
  type value() const { return value_; }

 private:
  unsigned int value_ = 0;
};

// A block from the library's own allocator (node_malloc), as its releases
// expect: the ARG is its size in bytes, or "--null".
struct Block : Marshaller {
  using type = void*;
  static constexpr int kArgs = 1;
  static std::string kind() { return "block of SIZE bytes from node_malloc, or --null"; }
  void parse(const std::string* args, const Where& where) {
    null_ = *args == kNullArgument;
    if (!null_ && !parse_integer_arg(*args, &size_)) {
      usage_error(bad_argument(where, *args, "is not a block size or --null"));
    }
    if (!null_ && size_ < 0) usage_error(bad_argument(where, *args, "is not a block size or --null"));
  }
  void prepare(Library& library);
  type value() const { return block_; }

 private:
  bool null_ = false;
  int size_ = 0;
  void* block_ = nullptr;
};

// The list a function fills (GetPlayerFileList): starts empty; afterwards every
// node is printed and the list released with Free_FileList. Takes no ARG.
struct FileListOut : Marshaller {
  using type = FileList_Node**;
  static std::string kind() { return "out FileList_Node list"; }
  void prepare(Library& library);
  type value() { return &head_; }
  void report(int position) {
    int count = 0;
    for (const FileList_Node* n = head_; n != nullptr; n = n->next) ++count;
    std::printf("qvhost: arg %d = %d nodes\n", position, count);
    int index = 0;
    for (const FileList_Node* n = head_; n != nullptr; n = n->next) {
      std::printf("qvhost: arg %d node %d programName = %s fileName = %s\n", position, ++index,
                  quote(n->programName, strnlen(n->programName, sizeof n->programName)).c_str(),
                  quote(n->fileName, strnlen(n->fileName, sizeof n->fileName)).c_str());
    }
    release_(&head_);
  }

 private:
  FileList_Node* head_ = nullptr;
  void (*release_)(FileList_Node**) = nullptr;
};

// A list handed to a release (Free_FileList, Free_ListNode): the ARG is the
// number of nodes, each from node_malloc; printed afterwards as what is left.
template <class Node>
struct NodeList : Marshaller {
  using type = Node**;
  static constexpr int kArgs = 1;
  static constexpr int kMaxNodes = 100000;
  static std::string kind() { return "list of COUNT nodes from node_malloc"; }
  void parse(const std::string* args, const Where& where) {
    long long v = 0;
    if (!parse_decimal(*args, 0, kMaxNodes, &v)) {
      usage_error(bad_argument(where, *args, "is not a node count (0 to " + std::to_string(kMaxNodes) + ")"));
    }
    count_ = static_cast<int>(v);
  }
  void prepare(Library& library);
  type value() { return &head_; }
  void report(int position) {
    if (head_ == nullptr) {
      std::printf("qvhost: arg %d = (null)\n", position);
      return;
    }
    int left = 0;
    for (const Node* n = head_; n != nullptr; n = n->next) ++left;
    std::printf("qvhost: arg %d = %d nodes\n", position, left);
  }

 private:
  int count_ = 0;
  Node* head_ = nullptr;
};

// A parameter record, one ARG per field in declaration order (text fields are
// copied into their zeroed arrays, integer fields parsed). A record type is
// made usable by a specialisation of RecordFields listing its fields with
// QV_TEXT_FIELD / QV_INT_FIELD and a name.
enum class FieldKind { Text, Int32 };
struct Field {
  const char* name;
  std::size_t offset;
  std::size_t size;
  FieldKind kind;
};
#define QV_TEXT_FIELD(T, f) Field{#f, offsetof(T, f), sizeof(T::f), FieldKind::Text}
#define QV_INT_FIELD(T, f) Field{#f, offsetof(T, f), sizeof(T::f), FieldKind::Int32}

template <class T>
struct RecordFields;  // static constexpr const char* kName; static constexpr Field kFields[]

template <class T>
struct Record : Marshaller {
  using type = T*;
  using Fields = RecordFields<T>;
  static constexpr int kArgs = static_cast<int>(std::size(Fields::kFields));
  static std::string kind() {
    std::string k = std::string("record ") + Fields::kName + " {";
    for (const Field& f : Fields::kFields) {
      if (&f != Fields::kFields) k += ", ";
      k += f.name;
      k += f.kind == FieldKind::Text ? " text[" + std::to_string(f.size) + "]" : std::string(" int");
    }
    return k + "}";
  }
  void parse(const std::string* args, const Where& where) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record_);
    int i = 0;
    for (const Field& f : Fields::kFields) {
      const std::string& text = args[i];
      const Where at{where.entry, where.argument + i};
      ++i;
      if (f.kind == FieldKind::Text) {
        if (text.size() >= f.size) {
          usage_error(bad_argument(at, text, std::string("is longer than ") + std::to_string(f.size - 1) +
                                                 " characters for " + f.name));
        }
        std::memcpy(bytes + f.offset, text.data(), text.size());
      } else {
        std::int32_t v = 0;
        if (!parse_integer_arg(text, &v)) {
          usage_error(bad_argument(at, text, std::string("is not a decimal int for ") + f.name));
        }
        std::memcpy(bytes + f.offset, &v, sizeof v);
      }
    }
  }
  type value() { return &record_; }

 private:
  T record_{};
};


// ---- Downloads ----------------------------------------------------------------

template <>
struct RecordFields<RVN_Download_Schedule_Param> {
  using T = RVN_Download_Schedule_Param;
  static constexpr const char* kName = "RVN_Download_Schedule_Param";
  static constexpr Field kFields[] = {QV_TEXT_FIELD(T, name),    QV_TEXT_FIELD(T, ftpAddr), QV_TEXT_FIELD(T, ftpPath),
                                      QV_TEXT_FIELD(T, ftpUser), QV_TEXT_FIELD(T, ftpPwd),  QV_INT_FIELD(T, ftpMode)};
};

template <>
struct RecordFields<RVN_Download_VirtualProgram_Param> {
  using T = RVN_Download_VirtualProgram_Param;
  static constexpr const char* kName = "RVN_Download_VirtualProgram_Param";
  static constexpr Field kFields[] = {QV_TEXT_FIELD(T, name),    QV_TEXT_FIELD(T, ftpAddr), QV_TEXT_FIELD(T, ftpPath),
                                      QV_TEXT_FIELD(T, ftpUser), QV_TEXT_FIELD(T, ftpPwd),  QV_INT_FIELD(T, ftpMode)};
};

template <>
struct RecordFields<RVN_ZADurivu_Param> {
  using T = RVN_ZADurivu_Param;
  static constexpr const char* kName = "RVN_ZADurivu_Param";
  static constexpr Field kFields[] = {QV_TEXT_FIELD(T, name), QV_TEXT_FIELD(T, ftpUser), QV_TEXT_FIELD(T, ftpPwd),
                                      QV_TEXT_FIELD(T, ftpPath), QV_INT_FIELD(T, ftpMode)};
};

// Read-only text: the ARG itself; "--null" passes null.
struct ConstText : Marshaller {
  using type = const char*;
  static constexpr int kArgs = 1;
  static std::string kind() { return "text (read only)"; }
  void parse(const std::string* args, const Where&) {
    null_ = *args == kNullArgument;
    text_ = *args;
  }
  type value() const { return null_ ? nullptr : text_.c_str(); }

 private:
  std::string text_;
  bool null_ = false;
};

// A pointer argument that is not used: null. Takes no ARG.
struct NullPointer : Marshaller {
  using type = void*;
  static std::string kind() { return "unused pointer (null)"; }
  type value() const { return nullptr; }
};

// The package list a function fills (GetPushAddZORFile): starts empty;
// afterwards every entry is printed and the list released. Takes no ARG.
struct ZorListOut : Marshaller {
  using type = ZORFileList**;
  static std::string kind() { return "out ZORFileList list"; }
  void prepare(Library& library);
  type value() { return &head_; }
  void report(int position) {
    int count = 0;
    for (const ZORFileList* n = head_; n != nullptr; n = n->next) ++count;
    std::printf("qvhost: arg %d = %d nodes\n", position, count);
    int index = 0;
    for (const ZORFileList* n = head_; n != nullptr; n = n->next) {
      std::printf("qvhost: arg %d node %d name = %s\n", position, ++index,
                  quote(n->name, strnlen(n->name, sizeof n->name)).c_str());
    }
    release_(head_);
  }

 private:
  ZORFileList* head_ = nullptr;
  void (*release_)(ZORFileList*) = nullptr;
};

// A package list handed in: the ARG names its entries separated by "|" (""
// gives a null list), each node from node_malloc. Released afterwards unless
// the call itself releases it (Free_ZORFileListNode).
template <bool ReleasedByCall>
struct ZorListIn : Marshaller {
  using type = ZORFileList*;
  static constexpr int kArgs = 1;
  static std::string kind() { return "ZORFileList of NAME|NAME|... (\"\" for none)"; }
  void parse(const std::string* args, const Where& where) {
    std::string rest = *args;
    while (!args->empty()) {
      const std::size_t bar = rest.find('|');
      const std::string name = rest.substr(0, bar);
      if (name.size() >= sizeof(ZORFileList::name)) {
        usage_error(bad_argument(where, name, "is longer than 127 characters for a list entry"));
      }
      names_.push_back(name);
      if (bar == std::string::npos) break;
      rest = rest.substr(bar + 1);
    }
  }
  void prepare(Library& library);
  type value() { return head_; }
  void report(int /*position*/) {
    if (!ReleasedByCall) release_(head_);
  }

 private:
  std::vector<std::string> names_;
  ZORFileList* head_ = nullptr;
  void (*release_)(ZORFileList*) = nullptr;
};

// A result pointer: printed as null or not.
struct ReturnsPointer {
  using type = void*;
  static std::string kind() { return "pointer"; }
  template <class Args>
  static void print(const char* name, void* value, Args&, Library&) {
    std::printf("qvhost: %s returned %s\n", name, value == nullptr ? "(null)" : "a pointer");
  }
};

// ---- Result kinds -----------------------------------------------------------

struct ReturnsNothing {
  using type = void;
  static std::string kind() { return "none"; }
  static void print(const char* name) { std::printf("qvhost: %s done\n", name); }
};

struct ReturnsInt {
  using type = int;
  static std::string kind() { return "int"; }
  template <class Args>
  static void print(const char* name, int value, Args&, Library&) {
    std::printf("qvhost: %s returned %d\n", name, value);
  }
};

struct ReturnsText {
  using type = char*;
  static std::string kind() { return "text"; }
  template <class Args>
  static void print(const char* name, const char* value, Args&, Library&) {
    if (value == nullptr) {
      std::printf("qvhost: %s returned (null)\n", name);
    } else {
      std::printf("qvhost: %s returned %s\n", name, quote(value).c_str());
    }
  }
};

// A fresh block whose size is the Int parameter at SizeParam: printed as its
// size and whether it is zero-filled, then handed back with node_free.
template <std::size_t SizeParam>
struct ReturnsBlock {
  using type = void*;
  static std::string kind() { return "block"; }
  template <class Args>
  static void print(const char* name, void* value, Args& args, Library& library) {
    if (value == nullptr) {
      std::printf("qvhost: %s returned (null)\n", name);
      return;
    }
    const int size = std::get<SizeParam>(args).value();
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    int nonzero = 0;
    for (int i = 0; i < size; ++i) nonzero += bytes[i] != 0;
    if (nonzero == 0) {
      std::printf("qvhost: %s returned a block of %d bytes, all zero\n", name, size < 0 ? 0 : size);
    } else {
      std::printf("qvhost: %s returned a block of %d bytes, %d not zero\n", name, size, nonzero);
    }
    library.helper<decltype(&::node_free)>("node_free")(value);
  }
};

// ---- The table --------------------------------------------------------------

struct Entry {
  const char* name;
  const char* symbol;
  int args;
  std::string (*signature)();
  int (*run)(const Entry&, const std::vector<std::string>&, Library&);
};

template <class R, class... M>
struct Binding {
  using Function = typename R::type (*)(typename M::type...);

  static constexpr int args() { return (0 + ... + M::kArgs); }

  static std::string signature() {
    std::string s = "(";
    const std::string kinds[] = {std::string(), M::kind()...};
    for (std::size_t i = 1; i < std::size(kinds); ++i) s += (i > 1 ? ", " : "") + kinds[i];
    return s + ") -> " + R::kind();
  }

  static int run(const Entry& entry, const std::vector<std::string>& args, Library& library) {
    std::tuple<M...> params;
    int next = 0;
    std::apply([&](M&... m) { ((m.parse(args.data() + next, Where{entry.name, next + 1}), next += M::kArgs), ...); },
               params);
    const Function function = library.function<Function>(entry.symbol, entry.name);
    std::apply([&](M&... m) { (m.prepare(library), ...); }, params);
    std::fflush(stdout);
    if constexpr (std::is_void_v<typename R::type>) {
      std::apply([&](M&... m) { function(m.value()...); }, params);
      std::fflush(stdout);
      R::print(entry.name);
    } else {
      const auto result = std::apply([&](M&... m) { return function(m.value()...); }, params);
      std::fflush(stdout);
      R::print(entry.name, result, params, library);
    }
    int position = 0;
    std::apply([&](M&... m) { (m.report(++position), ...); }, params);
    std::fflush(stdout);
    return 0;
  }
};

// Declared is the header's type of the function; a row whose kinds do not give
// exactly that type does not compile.
template <class Declared, class R, class... M>
Entry entry(const char* name, const char* symbol) {
  using B = Binding<R, M...>;
  static_assert(std::is_same_v<Declared, typename B::Function>,
                "the row's kinds do not match the declaration in qvagent.h");
  return Entry{name, symbol, B::args(), &B::signature, &B::run};
}

// QV_ENTRY(function, symbol, result kind, parameter kinds...)
#define QV_ENTRY(fn, symbol, ...) entry<decltype(&::fn), __VA_ARGS__>(#fn, symbol)

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      // Server endpoint.
      QV_ENTRY(GetInfoFunInit, "GetInfoFunInit", ReturnsText, Text),
      QV_ENTRY(GetInfoSOAPInit, "GetInfoSOAPInit", ReturnsInt),
      // Status reports.
      QV_ENTRY(GetStorageInfo, "GetStorageInfo", ReturnsNothing),
      QV_ENTRY(GetStorageInfoAndSend, "GetStorageInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetSysInfo, "GetSysInfo", ReturnsNothing),
      QV_ENTRY(GetSysInfoAndSend, "GetSysInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetTimeInfo, "GetTimeInfo", ReturnsNothing),
      QV_ENTRY(GetTimeInfoAndSend, "GetTimeInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetTimerInfo, "GetTimerInfo", ReturnsNothing),
      QV_ENTRY(GetTimerInfoAndSend, "GetTimerInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetMonitorInfo, "GetMonitorInfo", ReturnsNothing),
      QV_ENTRY(GetMonitorInfoAndSend, "GetMonitorInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetFirmwareInfo, "GetFirmwareInfo", ReturnsNothing),
      QV_ENTRY(GetFirmwareInfoAndSend, "GetFirmwareInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetLANInfo, "GetLANInfo", ReturnsNothing),
      QV_ENTRY(GetLANInfoAndSend, "GetLANInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetEmergencyInfo, "GetEmergencyInfo", ReturnsNothing),
      QV_ENTRY(GetEmergencyInfoAndSend, "GetEmergencyInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetPlayerPlayInfo, "GetPlayerPlayInfo", ReturnsNothing),
      QV_ENTRY(GetPlayerPlayInfoAndSend, "GetPlayerPlayInfoAndSend", ReturnsNothing, Text),
      // Schedule publication and update results.
      QV_ENTRY(SendSchedulePublishedFlagStartToServer, "SendSchedulePublishedFlagStartToServer", ReturnsNothing),
      QV_ENTRY(SendSchedulePublishedFlagEndToServer, "SendSchedulePublishedFlagEndToServer", ReturnsNothing),
      QV_ENTRY(GetSchedulePublishedInfo, "GetSchedulePublishedInfo", ReturnsNothing),
      QV_ENTRY(GetSchedulePublishedInfoAndSend, "GetSchedulePublishedInfoAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetScheduleUpdateStatusInfo, "GetScheduleUpdateStatusInfo", ReturnsNothing, Text),
      QV_ENTRY(GetFWUpdateStatusInfo, "GetFWUpdateStatusInfo", ReturnsNothing, Text),
      // Event-log signal.
      QV_ENTRY(SendPlayerAllLogsFlagToServer, "SendPlayerAllLogsFlagToServer", ReturnsText, Text, Int),
      // Player file list.
      QV_ENTRY(GetPlayerListFileList, "GetPlayerListFileList", ReturnsNothing, Text, Text),
      QV_ENTRY(GetPlayerFileListAndSend, "GetPlayerFileListAndSend", ReturnsNothing, Text, Text),
      // Report helpers (decorated names).
      QV_ENTRY(getLibraryFileSize, "_Z18getLibraryFileSizev", ReturnsInt),
      QV_ENTRY(GetServerIPwithPort, "_Z19GetServerIPwithPortPc", ReturnsInt, Out<64>),
      QV_ENTRY(GetTimeZoneWoGMT, "_Z16GetTimeZoneWoGMTPc", ReturnsInt, Out<64>),
      QV_ENTRY(GetETStatus, "_Z11GetETStatusPcS_", ReturnsInt, Out<256>, Out<8, '0'>),
      // File list, releases and blocks.
      QV_ENTRY(GetPlayerFileList, "_Z17GetPlayerFileListPP13FileList_Node", ReturnsInt, FileListOut),
      QV_ENTRY(Free_FileList, "_Z13Free_FileListPP13FileList_Node", ReturnsNothing, NodeList<FileList_Node>),
      QV_ENTRY(Free_ListNode, "_Z13Free_ListNodePP15paramter_node_t", ReturnsNothing, NodeList<paramter_node_t>),
      QV_ENTRY(node_malloc, "_Z11node_malloci", ReturnsBlock<0>, Int),
      QV_ENTRY(node_free, "_Z9node_freePv", ReturnsNothing, Block),
      // Heartbeat time log and utilities.
      QV_ENTRY(WriteTimeStamp, "_Z14WriteTimeStampPc", ReturnsInt, Text),
      QV_ENTRY(GetPlayerTime, "_Z13GetPlayerTimePc", ReturnsText, Text),
      QV_ENTRY(int_to_str, "_Z10int_to_strj", ReturnsText, UInt),
      QV_ENTRY(toUpperString, "_Z13toUpperStringPc", ReturnsText, Text),
      // Description, initial report, schedule upload, event-log files and uploads.
      QV_ENTRY(GetPlayerDesc, "GetPlayerDesc", ReturnsNothing),
      QV_ENTRY(GetPlayerDescAndSend, "GetPlayerDescAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetPlayerInitInfo, "GetPlayerInitInfo", ReturnsNothing),
      QV_ENTRY(GetPlayerInitInfoAndSend, "GetPlayerInitInfoAndSend", ReturnsNothing),
      QV_ENTRY(GetScheduleFile, "GetScheduleFile", ReturnsNothing, Text),
      QV_ENTRY(GetScheduleFileAndSend, "GetScheduleFileAndSend", ReturnsNothing, Text),
      QV_ENTRY(SendScheduleDataToServer, "SendScheduleDataToServer", ReturnsText, Out<64>, Text, Text, Int, Text),
      QV_ENTRY(GetSystemLog, "GetSystemLog", ReturnsNothing),
      QV_ENTRY(GetSysLogFileAndSend, "GetSysLogFileAndSend", ReturnsNothing, Text),
      QV_ENTRY(GetAllSystemLog, "GetAllSystemLog", ReturnsText, Text),
      QV_ENTRY(GetAllSysLogFileAndSend, "GetAllSysLogFileAndSend", ReturnsText, Text, Text),
      QV_ENTRY(SendSysLogDataToServer, "SendSysLogDataToServer", ReturnsText, Text, Text, Int, Text),
      QV_ENTRY(AddTagintoSysLogFile, "AddTagintoSysLogFile", ReturnsInt, Text),
      QV_ENTRY(NewTempSysLogFile, "NewTempSysLogFile", ReturnsInt, InOut<256>),
      QV_ENTRY(URLEncode, "_Z9URLEncodePcS_", ReturnsInt, Text, Out<3 * 8190 + 1>),
      // Downloads: fetch log, schedules and programs, resume, updates, player control.
      QV_ENTRY(getftpfilenumber, "_Z16getftpfilenumberv", ReturnsInt),
      QV_ENTRY(check_wget_log, "_Z14check_wget_logPcS_i", ReturnsInt, Text, Text, Int),
      QV_ENTRY(GetCharCountInString, "_Z20GetCharCountInStringPcPKc", ReturnsInt, Text, ConstText),
      QV_ENTRY(download_schedulefile, "_Z21download_schedulefileP27RVN_Download_Schedule_Param", ReturnsInt,
               Record<RVN_Download_Schedule_Param>),
      QV_ENTRY(download_programs, "_Z17download_programsP27RVN_Download_Schedule_Param", ReturnsInt,
               Record<RVN_Download_Schedule_Param>),
      QV_ENTRY(download_oneprogram, "_Z19download_oneprogramP27RVN_Download_Schedule_ParamPKc", ReturnsInt,
               Record<RVN_Download_Schedule_Param>, ConstText),
      QV_ENTRY(download_OneVirtualProgram, "_Z26download_OneVirtualProgramP33RVN_Download_VirtualProgram_Param",
               ReturnsInt, Record<RVN_Download_VirtualProgram_Param>),
      QV_ENTRY(WriteInfoFile, "_Z13WriteInfoFileP27RVN_Download_Schedule_Param", ReturnsInt,
               Record<RVN_Download_Schedule_Param>),
      QV_ENTRY(ReadInfoFile, "_Z12ReadInfoFileP27RVN_Download_Schedule_Param", ReturnsInt,
               Record<RVN_Download_Schedule_Param>),
      QV_ENTRY(CheckRedownload, "_Z15CheckRedownloadv", ReturnsInt),
      QV_ENTRY(is_file_exist, "_Z13is_file_existPc", ReturnsInt, Text),
      QV_ENTRY(redownload_thread, "_Z17redownload_threadPv", ReturnsPointer, NullPointer),
      QV_ENTRY(download_kernel, "_Z15download_kernelP27RVN_Download_Schedule_Param", ReturnsInt,
               Record<RVN_Download_Schedule_Param>),
      QV_ENTRY(download_ZADurivufile, "_Z21download_ZADurivufileP18RVN_ZADurivu_Param", ReturnsInt,
               Record<RVN_ZADurivu_Param>),
      QV_ENTRY(GetPushAddZORFile, "_Z17GetPushAddZORFilePcPP11ZORFileList", ReturnsInt, Text, ZorListOut),
      QV_ENTRY(Download_AllUpdateFiles, "_Z23Download_AllUpdateFilesP18RVN_ZADurivu_ParamP11ZORFileList",
               ReturnsInt, Record<RVN_ZADurivu_Param>, ZorListIn<false>),
      QV_ENTRY(Free_ZORFileListNode, "_Z20Free_ZORFileListNodeP11ZORFileList", ReturnsNothing, ZorListIn<true>),
      QV_ENTRY(Free_FileListNode, "_Z17Free_FileListNodePP13IndexFileList", ReturnsNothing,
               NodeList<IndexFileList>),
      QV_ENTRY(FileNode_free, "_Z13FileNode_freePv", ReturnsNothing, Block),
      QV_ENTRY(StopPlayerDoUpdate, "_Z18StopPlayerDoUpdatev", ReturnsInt),
      QV_ENTRY(StartPlayerCancelUpdate, "_Z23StartPlayerCancelUpdatev", ReturnsInt),
      QV_ENTRY(IsProcExist, "_Z11IsProcExisti", ReturnsInt, Int),
      QV_ENTRY(clean_temp, "_Z10clean_tempPc", ReturnsInt, Text),
      QV_ENTRY(log_write, "_Z9log_writePci", ReturnsInt, Text, Int),
      QV_ENTRY(diffupgrade_log_write, "_Z21diffupgrade_log_writePc", ReturnsInt, Text),
  };
  return table;
}

const Entry* find_entry(const std::string& name) {
  for (const Entry& e : entries()) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

template <class Fn>
Fn Library::helper(const char* name) {
  const Entry* e = find_entry(name);
  return function<Fn>(e->symbol, e->name);
}

void Block::prepare(Library& library) {
  if (null_) return;
  block_ = library.helper<decltype(&::node_malloc)>("node_malloc")(size_);
  if (block_ == nullptr) runtime_error("node_malloc(" + std::to_string(size_) + ") returned null");
}

void FileListOut::prepare(Library& library) {
  release_ = library.helper<decltype(&::Free_FileList)>("Free_FileList");
}

void ZorListOut::prepare(Library& library) {
  release_ = library.helper<decltype(&::Free_ZORFileListNode)>("Free_ZORFileListNode");
}

template <bool ReleasedByCall>
void ZorListIn<ReleasedByCall>::prepare(Library& library) {
  release_ = library.helper<decltype(&::Free_ZORFileListNode)>("Free_ZORFileListNode");
  const auto allocate = library.helper<decltype(&::node_malloc)>("node_malloc");
  for (auto name = names_.rbegin(); name != names_.rend(); ++name) {
    auto* n = static_cast<ZORFileList*>(allocate(static_cast<int>(sizeof(ZORFileList))));
    if (n == nullptr) runtime_error("node_malloc returned null");
    std::memcpy(n->name, name->data(), name->size());
    n->next = head_;
    head_ = n;
  }
}

template <class Node>
void NodeList<Node>::prepare(Library& library) {
  const auto allocate = library.helper<decltype(&::node_malloc)>("node_malloc");
  for (int i = 0; i < count_; ++i) {
    Node* n = static_cast<Node*>(allocate(static_cast<int>(sizeof(Node))));
    if (n == nullptr) runtime_error("node_malloc returned null");
    n->next = head_;
    head_ = n;
  }
}

// ---- Commands ---------------------------------------------------------------

int list_command() {
  for (const Entry& e : entries()) {
    std::printf("%s%s  %s\n", e.name, e.signature().c_str(), e.symbol);
  }
  return 0;
}

// One or more calls, "NAME ARG... -- NAME ARG...", all checked before the
// library is loaded and then made in order in one process, as the agent makes
// them (the server address set by one call is there for the next). Each entry
// point takes a fixed number of arguments, so a text argument may itself be "--".
int call_command(const std::vector<std::string>& args, const std::string& library_path) {
  if (args.empty()) usage_error("call: the entry point's name is missing; 'qvhost list' shows them");
  std::vector<std::pair<const Entry*, std::vector<std::string>>> calls;
  for (std::size_t next = 0; next < args.size();) {
    if (!calls.empty()) {
      if (args[next] != "--") usage_error("call: " + quote(args[next].c_str()) + " follows a complete call; separate calls with --");
      if (++next == args.size()) usage_error("call: the entry point's name is missing after --");
    }
    const Entry* e = find_entry(args[next]);
    if (e == nullptr) usage_error("unknown entry point " + quote(args[next].c_str()) + "; 'qvhost list' shows them");
    ++next;
    std::size_t end = std::min(next + static_cast<std::size_t>(e->args), args.size());
    if (static_cast<int>(end - next) != e->args || (end < args.size() && args[end] != "--")) {
      std::size_t given = next;
      while (given < args.size() && args[given] != "--") ++given;
      usage_error(std::string(e->name) + " takes " + std::to_string(e->args) + " argument" +
                  (e->args == 1 ? "" : "s") + " " + e->signature() + ", got " + std::to_string(given - next));
    }
    calls.emplace_back(e, std::vector<std::string>(args.begin() + next, args.begin() + end));
    next = end;
  }
  Library library(library_path);
  for (const auto& [e, rest] : calls) e->run(*e, rest, library);
  return 0;
}

// After the calls, the process stays (and with it any thread the library
// started, such as the resume thread) until the file is gone: the resume
// thread deletes the resume file when it completes.
int wait_until_gone(const std::string& path) {
  constexpr int kLimitSeconds = 300;
  for (int tenths = 0; tenths < kLimitSeconds * 10; ++tenths) {
    if (access(path.c_str(), F_OK) != 0) {
      std::printf("qvhost: %s is gone\n", quote(path.c_str()).c_str());
      std::fflush(stdout);
      return 0;
    }
    usleep(100000);
  }
  std::fflush(stdout);
  std::fprintf(stderr, "qvhost: %s still exists after %d s\n", quote(path.c_str()).c_str(), kLimitSeconds);
  return 1;
}

int shm_command(const std::vector<std::string>& args) {
  const bool set = !args.empty() && args[0] == "set";
  if (args.empty() || (args[0] != "get" && !set)) usage_error("shm: get OFFSET or set OFFSET VALUE");
  if (args.size() != (set ? 3u : 2u)) usage_error(set ? "shm set: OFFSET VALUE expected" : "shm get: OFFSET expected");
  long long offset = 0;
  long long value = 0;
  if (!parse_decimal(args[1], 0, kShmSize - 1, &offset)) {
    usage_error("shm: offset " + quote(args[1].c_str()) + " is not 0 to " + std::to_string(kShmSize - 1));
  }
  if (set && !parse_decimal(args[2], 0, 255, &value)) {
    usage_error("shm: value " + quote(args[2].c_str()) + " is not 0 to 255");
  }
  const int id = shmget(kShmKey, kShmSize, IPC_CREAT | 0666);
  if (id < 0) runtime_error(std::string("shmget(7977, 4096): ") + std::strerror(errno));
  void* area = shmat(id, nullptr, 0);
  if (area == reinterpret_cast<void*>(-1)) runtime_error(std::string("shmat: ") + std::strerror(errno));
  unsigned char* bytes = static_cast<unsigned char*>(area);
  if (set) bytes[offset] = static_cast<unsigned char>(value);
  const int now = bytes[offset];
  shmdt(area);
  std::printf("qvhost: shm %lld = %d\n", offset, now);
  return 0;
}

void help() {
  std::printf(
      "%s\n"
      "\n"
      "  call NAME [ARG...] [-- NAME [ARG...]]...\n"
      "                         load the library and call entry points in order\n"
      "  list                   the entry points, their argument kinds and symbols\n"
      "  shm get OFFSET         one byte of the shared status area (key 7977, 4096 bytes)\n"
      "  shm set OFFSET VALUE   set it (VALUE 0 to 255)\n"
      "\n"
      "  --lib PATH   the library (default: $QVAGENT_LIB, else %s)\n"
      "  --wait-gone FILE   after the calls, stay until FILE no longer exists (at most 300 s)\n"
      "\n"
      "Arguments: text is passed as a writable copy (--null passes a null pointer);\n"
      "integers are decimal. Output buffers take no argument and are printed after\n"
      "the call as 'qvhost: arg N = \"TEXT\"'; the result as 'qvhost: NAME returned ...'\n"
      "or 'qvhost: NAME done'. Exit status 2: bad command line; 1: library, symbol\n"
      "or shared memory unusable.\n",
      kUsageLine, kDefaultLibrary);
}

int run(int argc, char** argv) {
  const char* env = std::getenv("QVAGENT_LIB");
  std::string library_path = env != nullptr && *env != '\0' ? env : kDefaultLibrary;
  std::string wait_gone_path;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      help();
      return 0;
    }
    if (option == "--lib") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("--lib: the library's path is missing");
      library_path = argv[++i];
    } else if (option.rfind("--lib=", 0) == 0 && option.size() > 6) {
      library_path = option.substr(6);
    } else if (option == "--wait-gone") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("--wait-gone: the file's path is missing");
      wait_gone_path = argv[++i];
    } else {
      usage_error("unknown option " + quote(option.c_str()));
    }
  }
  if (i >= argc) usage_error(kUsageLine);
  const std::string command = argv[i];
  const std::vector<std::string> args(argv + i + 1, argv + argc);
  if (command == "call") {
    const int status = call_command(args, library_path);
    return wait_gone_path.empty() ? status : wait_until_gone(wait_gone_path);
  }
  if (command == "list") {
    if (!args.empty()) usage_error("list takes no arguments");
    return list_command();
  }
  if (command == "shm") return shm_command(args);
  usage_error("unknown command " + quote(command.c_str()) + "; " + kUsageLine);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvhost: %s\n", e.message.c_str());
    return 2;
  } catch (const RuntimeError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvhost: %s\n", e.message.c_str());
    return 1;
  }
}

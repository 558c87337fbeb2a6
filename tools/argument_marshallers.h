// qvhost's argument marshallers, one per parameter kind of the entry points,
// and its result kinds: the rows of the table in qvhost.cpp are made of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host_library.h"
#include "qvagent.h"

namespace qvhost {

constexpr const char* kNullArgument = "--null";

// Where an argument stands, for messages and for the output lines.
struct Where {
    const char* entry;  // table name
    int argument;       // 1-based among the ARGs typed after NAME
};

// "NAME: argument 2 "12x" is not a decimal int"; `problem` is the last part.
inline std::string bad_argument(const Where& where, const std::string& text, const std::string& problem) {
    return where.entry + std::string(": argument ") + std::to_string(where.argument) + " " +
           quote(text.c_str(), text.size()) + " " + problem;
}

inline void print_arg_text(int position, const char* text, std::size_t length) {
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
#define QV_TEXT_FIELD(T, f) \
    Field { #f, offsetof(T, f), sizeof(T::f), FieldKind::Text }
#define QV_INT_FIELD(T, f) \
    Field { #f, offsetof(T, f), sizeof(T::f), FieldKind::Int32 }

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
                    usage_error(bad_argument(at, text,
                                             std::string("is longer than ") + std::to_string(f.size - 1) +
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

inline void Block::prepare(Library& library) {
    if (null_) return;
    block_ = library.helper<decltype(&::node_malloc)>("node_malloc")(size_);
    if (block_ == nullptr) runtime_error("node_malloc(" + std::to_string(size_) + ") returned null");
}

inline void FileListOut::prepare(Library& library) {
    release_ = library.helper<decltype(&::Free_FileList)>("Free_FileList");
}

inline void ZorListOut::prepare(Library& library) {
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

}  // namespace qvhost

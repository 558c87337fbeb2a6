// A C++ program built against an installed qvagent through its CMake package;
// calls two of the helpers with decorated names.
#include <qvagent.h>

#include <cstdio>

int main() {
    char path[] = "/mnt/system/media/a b";
    char encoded[3 * sizeof path] = "";
    URLEncode(path, encoded);
    std::printf("%d %s\n", GetCharCountInString(path, nullptr), encoded);
    return 0;
}

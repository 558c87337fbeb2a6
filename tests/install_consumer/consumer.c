/* A C program of the host's kind, built against an installed qvagent with
 * nothing but pkg-config's flags. Prints the address and endpoint length the
 * library gives back. */
#include <qvagent.h>
#include <stdio.h>

int main(void) {
    char address[] = "192.0.2.7:8080";
    const char* kept = GetInfoFunInit(address);
    printf("%s %d\n", kept, GetInfoSOAPInit());
    return 0;
}

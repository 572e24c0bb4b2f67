// Prints the console's input and output code pages, which a run of the
// program must leave as it found them. The program itself never asks.
#include <cstdio>
#include <windows.h>

int main()
{
    std::printf("code-pages:%u,%u\n", GetConsoleCP(), GetConsoleOutputCP());
    return 0;
}

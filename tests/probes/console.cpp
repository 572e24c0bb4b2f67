// Prints what a program may change of the console that it is given: its
// input and output code pages, the modes of its input and of its output,
// and its title. A run of the program must leave each as it found it; the
// program itself never asks.
#include <cstdio>
#include <windows.h>

int main()
{
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_mode);
    GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &output_mode);
    char title[256] = "";
    GetConsoleTitleA(title, sizeof title);
    std::printf("console:%u,%u,%lu,%lu,[%s]\n", GetConsoleCP(), GetConsoleOutputCP(), input_mode,
                output_mode, title);
    return 0;
}

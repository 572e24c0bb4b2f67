// Prints the user's locale as Windows tells it to a program. Wine takes it
// from the locale settings of the environment, and a check sees here that
// it took the one the check gave.
#include <cstdio>
#include <windows.h>

int main()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = L"";
    GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    std::printf("user-locale:%ls\n", name);
    return 0;
}

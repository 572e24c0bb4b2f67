// The game's main menu: four numbered entries, one selection read from
// standard input, one answer line. The entries' actions are not carried out.
#include <cstdint>
#include <iostream>

int main()
{
    std::cout << "1. Play game\n";
    std::cout << "2. Load game\n";
    std::cout << "3. Play multiplayer\n";
    std::cout << "4. Exit\n";
    // std::cin is tied to std::cout, so the menu and the prompt reach the
    // user before the read waits; the program never flushes by itself.
    std::cout << "Selection: ";

    // 0 is no entry. A read that fails on empty or blank input stores nothing,
    // one that finds no digits stores 0, and one out of range stores the
    // type's limit: every failure therefore lands on the error line, and no
    // wider value is ever narrowed into 1 to 4.
    std::int32_t input = 0;
    std::cin >> input;

    switch (input) {
    case 1:
        std::cout << "You selected : Play game\n";
        break;
    case 2:
        std::cout << "You selected : Load game\n";
        break;
    case 3:
        std::cout << "You selected : Play multiplayer\n";
        break;
    case 4:
        std::cout << "Thank you for playing!\n";
        break;
    default:
        std::cout << "Error, bad input, quitting\n";
        break;
    }
    return 0;
}

/* The yardstick for game-menu's start-up cost: the same texts and the same
 * read with C's stdio, linked statically. */
#include <stdio.h>

int main(void)
{
    int input = 0;

    fputs("1. Play game\n", stdout);
    fputs("2. Load game\n", stdout);
    fputs("3. Play multiplayer\n", stdout);
    fputs("4. Exit\n", stdout);
    fputs("Selection: ", stdout);
    /* stdio has no tie between stdin and stdout: the prompt must be shown
     * before the read waits. */
    fflush(stdout);
    if (scanf("%d", &input) != 1) {
        input = 0;
    }

    switch (input) {
    case 1:
        fputs("You selected : Play game\n", stdout);
        break;
    case 2:
        fputs("You selected : Load game\n", stdout);
        break;
    case 3:
        fputs("You selected : Play multiplayer\n", stdout);
        break;
    case 4:
        fputs("Thank you for playing!\n", stdout);
        break;
    default:
        fputs("Error, bad input, quitting\n", stdout);
        break;
    }
    return 0;
}

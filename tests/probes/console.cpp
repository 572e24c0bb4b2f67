// Prints, on a line of its own, all that a program may change of the console
// that it is given and leave changed: its input and output code pages, the
// modes of its input and of its output, the text attributes, the cursor's
// size and visibility, the sizes of the buffer and of the window, how many
// keys pressed wait to be read, whether the screen still shows what it
// showed when the probe last ran, and the title. A run of the program must
// leave each as it found it; the program itself never asks.
//
//     console-probe STATE SHOWN
//
// STATE is a file of the probe's own, in which it keeps the lines of the
// screen above the cursor once it has printed its own, for the probe that
// runs next: "kept" where they are still there, "changed" where not, "new"
// where STATE was not there.
//
// To SHOWN it adds a line of what the screen shows between the last
// probe's line and the cursor: what a run put there. The line holds
// "same" where every cell of those rows has the console's text attributes,
// "other" where not, then each row in hex, after a comma. A row ends at its
// last character that is no blank; the cursor's row ends at the cursor.
// The line is "new" where STATE was not there.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace
{

// The characters and the attributes of the first `rows` lines of the screen.
struct Screen {
    SHORT rows = 0;
    SHORT columns = 0;
    std::vector<char> characters;
    std::vector<WORD> attributes;
};

Screen read_screen(HANDLE output, SHORT rows, SHORT columns)
{
    Screen screen;
    screen.rows = rows;
    screen.columns = columns;
    const auto cells = static_cast<DWORD>(rows) * static_cast<DWORD>(columns);
    screen.characters.resize(cells);
    screen.attributes.resize(cells);
    DWORD read = 0;
    if (cells != 0) {
        ReadConsoleOutputCharacterA(output, screen.characters.data(), cells, COORD{0, 0}, &read);
        ReadConsoleOutputAttribute(output, screen.attributes.data(), cells, COORD{0, 0}, &read);
    }
    return screen;
}

bool read_state(const char *path, Screen &screen)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    bool whole = std::fread(&screen.rows, sizeof screen.rows, 1, file) == 1 &&
                 std::fread(&screen.columns, sizeof screen.columns, 1, file) == 1;
    const auto cells =
        whole ? static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns)
              : 0;
    screen.characters.resize(cells);
    screen.attributes.resize(cells);
    whole = whole && std::fread(screen.characters.data(), 1, cells, file) == cells &&
            std::fread(screen.attributes.data(), sizeof(WORD), cells, file) == cells;
    std::fclose(file);
    return whole;
}

void write_state(const char *path, const Screen &screen)
{
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        return;
    }
    std::fwrite(&screen.rows, sizeof screen.rows, 1, file);
    std::fwrite(&screen.columns, sizeof screen.columns, 1, file);
    std::fwrite(screen.characters.data(), 1, screen.characters.size(), file);
    std::fwrite(screen.attributes.data(), sizeof(WORD), screen.attributes.size(), file);
    std::fclose(file);
}

// What the screen shows from the row `from` to the cursor, as SHOWN holds it.
std::string shown_since(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO &buffer, SHORT from)
{
    const COORD cursor = buffer.dwCursorPosition;
    const SHORT rows = static_cast<SHORT>(cursor.Y + 1 - from);
    if (from < 0 || rows <= 0) {
        return "other";
    }
    const Screen screen = read_screen(output, static_cast<SHORT>(cursor.Y + 1), buffer.dwSize.X);
    const auto columns = static_cast<std::size_t>(screen.columns);
    bool same = true;
    std::string line;
    for (SHORT row = from; row <= cursor.Y; ++row) {
        const std::size_t start = static_cast<std::size_t>(row) * columns;
        std::size_t length = row == cursor.Y ? static_cast<std::size_t>(cursor.X) : columns;
        for (std::size_t column = 0; column < columns; ++column) {
            same = same && screen.attributes[start + column] == buffer.wAttributes;
        }
        while (row != cursor.Y && length > 0 && screen.characters[start + length - 1] == ' ') {
            --length;
        }
        line += ',';
        for (std::size_t column = 0; column < length; ++column) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x",
                          static_cast<unsigned char>(screen.characters[start + column]));
            line += hex;
        }
    }
    return (same ? "same" : "other") + line;
}

void add_shown(const char *path, const std::string &line)
{
    FILE *file = std::fopen(path, "ab");
    if (file == nullptr) {
        return;
    }
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
}

// The keys pressed and not yet read: a key's release, which the console
// keeps once the key's character has been read, is no input.
DWORD keys_waiting(HANDLE input)
{
    DWORD events = 0;
    GetNumberOfConsoleInputEvents(input, &events);
    std::vector<INPUT_RECORD> records(events);
    DWORD peeked = 0;
    if (events != 0) {
        PeekConsoleInputA(input, records.data(), events, &peeked);
    }
    DWORD keys = 0;
    for (DWORD index = 0; index < peeked; ++index) {
        const INPUT_RECORD &record = records[index];
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            ++keys;
        }
    }
    return keys;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: console-probe STATE SHOWN\n", stderr);
        return 2;
    }
    const char *state = argv[1];
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    GetConsoleMode(input, &input_mode);
    GetConsoleMode(output, &output_mode);
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    GetConsoleScreenBufferInfo(output, &buffer);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(output, &cursor);
    const DWORD keys = keys_waiting(input);
    char title[256] = "";
    GetConsoleTitleA(title, sizeof title);

    const char *screen = "new";
    std::string since = "new";
    Screen shown;
    if (read_state(state, shown)) {
        const Screen now = read_screen(output, shown.rows, shown.columns);
        const bool kept = shown.columns == buffer.dwSize.X && now.characters == shown.characters &&
                          now.attributes == shown.attributes;
        screen = kept ? "kept" : "changed";
        since = shown_since(output, buffer, shown.rows);
    }
    add_shown(argv[2], since);

    const SMALL_RECT &window = buffer.srWindow;
    std::printf("console:%u,%u,%lu,%lu,%u,%lu,%d,%dx%d,%d:%d:%d:%d,%lu,%s,[%s]\n", GetConsoleCP(),
                GetConsoleOutputCP(), input_mode, output_mode, buffer.wAttributes, cursor.dwSize,
                cursor.bVisible, buffer.dwSize.X, buffer.dwSize.Y, window.Left, window.Top,
                window.Right, window.Bottom, keys, screen, title);
    std::fflush(stdout);

    // What the screen shows above the cursor, now that the line is there.
    CONSOLE_SCREEN_BUFFER_INFO after{};
    GetConsoleScreenBufferInfo(output, &after);
    write_state(state, read_screen(output, after.dwCursorPosition.Y, after.dwSize.X));
    return 0;
}

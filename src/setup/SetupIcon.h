// The launcher's icon (32 x 32, XPM: Qt reads it without an image plugin).
#pragma once

namespace quor::setup {

// clang-format off
inline const char* const kSetupIconXpm[] = {
    "32 32 6 1",
    "  c None",
    "# c #3A3F47",
    ". c #C9CED6",
    "o c #1E5AA8",
    "+ c #FFFFFF",
    "r c #E04040",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "        #######                 ",
    "        #######                 ",
    "        #######                 ",
    "    ########################    ",
    "   ##########################   ",
    "   ####################rrr###   ",
    "   ##########......####rrr###   ",
    "   ########...oooo...########   ",
    "   ########.o++ooooo.########   ",
    "   #######..++++oooo..#######   ",
    "   #######.o++++ooooo.#######   ",
    "   #######.oo++oooooo.#######   ",
    "   #######.oooooooooo.#######   ",
    "   #######.oooooooooo.#######   ",
    "   #######..oooooooo..#######   ",
    "   ########.oooooooo.########   ",
    "   ########...oooo...########   ",
    "   ##########......##########   ",
    "   ##########################   ",
    "   ##########################   ",
    "    ########################    ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                "
};
// clang-format on

}  // namespace quor::setup

// trans_: the presentation settings of new pages: the display duration (/Dur)
// and the transition effect (/Trans) that every page written after they are
// set carries.
#pragma once

#include <string>

struct GenHandle;

// Transition effects; 0 is none.
enum : int {
    TRANS_NONE = 0,
    TRANS_SPLIT = 1,
    TRANS_BLINDS = 2,
    TRANS_BOX = 3,
    TRANS_WIPE = 4,
    TRANS_DISSOLVE = 5,
    TRANS_GLITTER = 6,
    TRANS_REPLACE = 7,
};

void trans_init(GenHandle* h);
// Seconds each page is shown; 0 or below writes no /Dur.
void trans_set_duration(GenHandle* h, float seconds);
// Appends the "/Trans" entry of the transition in force to the text of a page
// object being built; nothing when there is none.
void trans_write_page_entry(GenHandle* h, std::string& page_text);

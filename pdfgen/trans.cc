#include "pdfgen/trans.h"

#include <cmath>

#include "pdfgen/handle.h"

namespace {

// The /S names of the effects, by transition number.
const char* const EFFECT_NAMES[] = {nullptr, "Split", "Blinds", "Box", "Wipe", "Dissolve", "Glitter", "R"};

constexpr int EFFECT_COUNT = int(sizeof EFFECT_NAMES / sizeof EFFECT_NAMES[0]);

}  // namespace

void trans_init(GenHandle* h) {
    if (!gen_valid(h)) return;
    h->page.transition = TRANS_NONE;
    h->page.duration = 0;
}

void trans_set_duration(GenHandle* h, float seconds) {
    if (!gen_valid(h)) return;
    // Not a number of seconds at all: the page object would carry a broken value.
    if (!std::isfinite(seconds)) {
        gen_error(h, GEN_ERR_RANGE, "duration is not a finite number");
        return;
    }
    h->page.duration = seconds;
}

void trans_write_page_entry(GenHandle* h, std::string& page_text) {
    if (!gen_valid(h)) return;
    if (h->page.transition == TRANS_NONE) return;
    if (h->page.transition < 0 || h->page.transition >= EFFECT_COUNT) {
        gen_error(h, GEN_ERR_RANGE, "unknown transition");
        return;
    }
    page_text += "/Trans";
    page_text += " <<";
    page_text += std::string("/S/") + EFFECT_NAMES[h->page.transition];
    page_text += ">> ";
}

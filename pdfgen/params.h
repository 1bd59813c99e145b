// param_: numeric settings of a handle set and read by name: compression,
// precision of reals, page size and boxes, the text state, and read-only
// values such as the current point, font metrics and image sizes.
#pragma once

struct GenHandle;

// One key of the parameter table, with the scopes it may be read and set in.
struct ParamDef {
    const char* key;
    int no_modifier;  // 1: the key takes no modifier; 0: the modifier names a font or an image
    int get_scope;
    int set_scope;
};

constexpr int PARAM_KEY_COUNT = 74;
extern const ParamDef PARAM_TABLE[PARAM_KEY_COUNT];

// Index of the first row whose key equals the text exactly, -1 when none.
int param_lookup(const char* key);

void param_set_value(GenHandle* h, const char* key, float value);
float param_get_value(GenHandle* h, const char* key, float modifier);
// Reports a compatibility level below min_compat and a value not above 0;
// returns the value unchanged.
float param_check_box_value(GenHandle* h, const char* key, float value, int min_compat);
// which 1: natural width, 2: natural height of the image; -1 for any other which.
float param_get_image_size(GenHandle* h, int which, int image);

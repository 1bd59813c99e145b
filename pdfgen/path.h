// path_: the path operators. Beginning a path pushes the path scope; painting
// it pops the scope again.
#pragma once

struct GenHandle;

void path_moveto(GenHandle* h, float x, float y);
// Refused outside a path.
void path_lineto(GenHandle* h, float x, float y);
void path_rect(GenHandle* h, float x, float y, float width, float height);
// Refused outside a path.
void path_stroke(GenHandle* h);
// Fills and strokes with the handle's fill rule; nothing outside a path.
void path_fill_stroke(GenHandle* h);

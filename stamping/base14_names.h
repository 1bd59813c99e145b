// The names of the standard fonts that every PDF reader has, apart from the
// text renderer: the command line's planning reads them too, in a program
// that does not hold the renderer.
#pragma once

#include <string>

// Code of a standard font name, compared without regard to letter case:
// Times 100..103, Courier 200..203, Helvetica 300..303, Symbol 400,
// ZapfDingbats 500; 0 for any other name.
int stamp_base14_code(const std::string& name);

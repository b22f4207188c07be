// DejaVu Sans Book and DejaVu Sans Bold (TrueType), built into the program at build time so
// the server needs no font files at run time. The bytes live as long as the program.
#pragma once

#include <span>

namespace kestrune::render {

std::span<const unsigned char> dejavu_sans_regular();
std::span<const unsigned char> dejavu_sans_bold();

}  // namespace kestrune::render

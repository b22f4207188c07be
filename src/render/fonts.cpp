#include "render/fonts.hpp"

// The assembler copies the font files into read-only data (paths from the build), which
// compiles in no time where a byte-array source of 1.4 MB would not.
#ifndef KESTRUNE_FONT_REGULAR
#error "KESTRUNE_FONT_REGULAR must name DejaVuSans.ttf"
#endif
#ifndef KESTRUNE_FONT_BOLD
#error "KESTRUNE_FONT_BOLD must name DejaVuSans-Bold.ttf"
#endif

// ELF marks the symbols hidden and returns to the section before. PE/COFF knows neither
// directive: the bytes go to .rdata, and the assembler goes back to .text, where the compiler
// stands between top-level statements.
#ifdef _WIN32
#define KESTRUNE_EMBED(name, path)    \
  __asm__(                            \
      ".section .rdata,\"dr\"\n"      \
      ".global " #name                \
      "\n"                            \
      ".balign 16\n" #name            \
      ":\n"                           \
      ".incbin \"" path               \
      "\"\n"                          \
      ".global " #name "_end\n" #name \
      "_end:\n"                       \
      ".text\n")
#else
#define KESTRUNE_EMBED(name, path)    \
  __asm__(                            \
      ".section .rodata\n"            \
      ".global " #name                \
      "\n"                            \
      ".hidden " #name                \
      "\n"                            \
      ".balign 16\n" #name            \
      ":\n"                           \
      ".incbin \"" path               \
      "\"\n"                          \
      ".global " #name                \
      "_end\n"                        \
      ".hidden " #name "_end\n" #name \
      "_end:\n"                       \
      ".previous\n")
#endif

KESTRUNE_EMBED(kestrune_font_regular, KESTRUNE_FONT_REGULAR);
KESTRUNE_EMBED(kestrune_font_bold, KESTRUNE_FONT_BOLD);

extern "C" {
extern const unsigned char kestrune_font_regular[];
extern const unsigned char kestrune_font_regular_end[];
extern const unsigned char kestrune_font_bold[];
extern const unsigned char kestrune_font_bold_end[];
}

namespace kestrune::render {

std::span<const unsigned char> dejavu_sans_regular() { return {kestrune_font_regular, kestrune_font_regular_end}; }

std::span<const unsigned char> dejavu_sans_bold() { return {kestrune_font_bold, kestrune_font_bold_end}; }

}  // namespace kestrune::render

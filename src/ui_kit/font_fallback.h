#pragma once
// Glyphs from the system's fonts for the characters the embedded DM Sans faces lack.
//
// ImGui 1.86 bakes a fixed set of characters into its atlas and draws a stand-in for any other.
// Every text it draws passes through ImDrawList::AddText, which the link routes through this kit
// (ui_kit/CMakeLists.txt: --wrap): there the characters a font lacks are noted while a frame is
// drawn. Before the next frame the host adds, for each font that lacked them, just those glyphs
// from the fallback face fontconfig names (fonts/fallback_font.h), at the font's em size and on its
// baseline, and rebuilds the atlas once; the frame that noted them is drawn again at once.
#include <imgui.h>

namespace veltrane::ui {

// Characters were noted that no font of the atlas has been given yet.
bool fallback_glyphs_pending();
// Adds the noted characters' glyphs to their fonts; true when the atlas gained any (the caller
// rebuilds and uploads it). Only between frames.
bool add_fallback_glyphs(ImFontAtlas* atlas);
// Takes the mapped font files back from the atlas's care before it is destroyed.
void release_fallback_data(ImFontAtlas* atlas);
// Forgets what was added to the current context's atlas.
void forget_fallback_glyphs();

// The weight (400, 500, 600) whose fallback faces a font of the atlas takes (theme.cpp).
int font_weight(const ImFont* font);

// Notes the characters of text [begin, end) that `font` lacks (what the AddText wrapper does;
// exposed for tests).
void note_missing_glyphs(const ImFont* font, const char* begin, const char* end);

}  // namespace veltrane::ui

// The marking tools' preview and the editor's bars and panels, until they are drawn here.
#include "overlay/ui/overlay_window.h"

namespace veltrane {

void draw_mark_preview(OverlayWindow&, ImDrawList*) {}
void draw_editor_areas(OverlayWindow&, ui::Frame&) {}

}  // namespace veltrane

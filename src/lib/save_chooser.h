#pragma once

// Where the user wants a file saved: the desktop's own save dialog, behind a
// small interface so the commands stay platform-neutral. The window's shell
// provides it; a program without a window has none.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

struct SaveRequest {
    std::string title;
    // The name the dialog proposes, e.g. "2026-12-16_10-42-05.gpx".
    std::string suggested_name;
    // One filter: its name ("GPX") and pattern ("*.gpx").
    std::string filter_name;
    std::string filter_pattern;
};

class SaveChooser {
public:
    virtual ~SaveChooser() = default;
    // Called on the window's thread; `done` runs there later, once, with the
    // chosen path, or none when the user cancelled. Replacing an existing
    // file is confirmed in the dialog.
    virtual void choose(SaveRequest const& request, std::function<void(std::optional<std::string>)> done) = 0;
};

// The registry's entry for it (StateRegistry holds one per type).
struct SaveChooserSlot {
    std::shared_ptr<SaveChooser> chooser;
};

}

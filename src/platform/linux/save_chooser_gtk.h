#pragma once

#include <memory>

#include "save_chooser.h"

namespace app {

// GTK's native save dialog (the desktop portal's when there is one), over
// the program's window.
std::shared_ptr<SaveChooser> make_gtk_save_chooser();

}

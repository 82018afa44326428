#pragma once

#include <string_view>

namespace app {

// Built into the executable: the program reads no configuration file.
inline constexpr std::string_view PRODUCT_NAME = "Corvel Stelo";
// The project's version (project() in CMakeLists.txt), which the build
// hands to app_version.cpp alone.
std::string_view product_version();
inline constexpr std::string_view APPLICATION_ID = "com.corvel.stelo.desktop";
inline constexpr std::string_view COMPANY_NAME = "corvel";
inline constexpr std::string_view EXECUTABLE_NAME = "corvel-stelo";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = PRODUCT_NAME;
    std::string_view entry = "/index.html";
    int inner_width = 1280;
    int inner_height = 820;
    int min_inner_width = 1040;
    int min_inner_height = 720;
};

// The one window of the application.
inline constexpr WindowConfig MAIN_WINDOW {};

}

#include "design/design_settings.h"

std::string design_output_path(const DesignSettings& settings, const std::string& name) {
    if (settings.output_folder.empty() || (!name.empty() && name.front() == '/')) return name;
    if (settings.output_folder.back() == '/') return settings.output_folder + name;
    return settings.output_folder + "/" + name;
}

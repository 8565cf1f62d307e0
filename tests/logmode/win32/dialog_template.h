// Reads the extended dialog templates of a module, so that tests can hold them against the
// layout tables.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logmode_test {

struct TemplateItem {
    uint32_t style = 0;
    uint32_t ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    int32_t id = 0;
    std::wstring window_class; // ordinals become their class names ("Button", "Static")
    std::wstring text;         // an ordinal becomes "#<n>"
};

struct DialogTemplate {
    uint32_t style = 0;
    uint32_t ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::wstring title;
    std::vector<TemplateItem> items;
};

// nullopt when the resource is missing or not a well-formed extended template.
std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, int id);

} // namespace logmode_test

#include "tests/logmode/win32/dialog_template.h"

namespace logmode_test {

namespace {

// A bounded little-endian reader over the resource bytes.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    uint16_t u16() {
        if (pos_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        const uint32_t hi = u16();
        return lo | (hi << 16);
    }
    int s16() { return static_cast<int16_t>(u16()); }
    // A string or an ordinal (0xFFFF then the number).
    std::wstring sz_or_ord(bool* is_ordinal, uint16_t* ordinal) {
        *is_ordinal = false;
        const uint16_t first = u16();
        if (first == 0xFFFF) {
            *is_ordinal = true;
            *ordinal = u16();
            return L"#" + std::to_wstring(*ordinal);
        }
        std::wstring text;
        for (uint16_t c = first; ok_ && c != 0; c = u16()) {
            text += static_cast<wchar_t>(c);
        }
        return text;
    }
    std::wstring sz_or_ord() {
        bool is_ordinal = false;
        uint16_t ordinal = 0;
        return sz_or_ord(&is_ordinal, &ordinal);
    }
    void skip(size_t n) {
        if (pos_ + n > size_) {
            ok_ = false;
            return;
        }
        pos_ += n;
    }
    void align4() { skip((4 - pos_ % 4) % 4); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::wstring ClassOfOrdinal(uint16_t ordinal) {
    switch (ordinal) {
    case 0x80:
        return L"Button";
    case 0x81:
        return L"Edit";
    case 0x82:
        return L"Static";
    case 0x83:
        return L"ListBox";
    case 0x84:
        return L"ScrollBar";
    case 0x85:
        return L"ComboBox";
    default:
        return L"#" + std::to_wstring(ordinal);
    }
}

} // namespace

std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, int id) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    if (info == nullptr) {
        return std::nullopt;
    }
    HGLOBAL loaded = LoadResource(module, info);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, info);
    if (bytes == nullptr || size == 0) {
        return std::nullopt;
    }
    Reader r(bytes, size);
    if (r.u16() != 1 || r.u16() != 0xFFFF) {
        return std::nullopt; // not an extended template
    }
    DialogTemplate t;
    r.u32(); // help id
    t.ex_style = r.u32();
    t.style = r.u32();
    const uint16_t count = r.u16();
    t.x = r.s16();
    t.y = r.s16();
    t.cx = r.s16();
    t.cy = r.s16();
    r.sz_or_ord(); // menu
    r.sz_or_ord(); // class
    t.title = r.sz_or_ord();
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        r.u16();   // point size
        r.u16();   // weight
        r.skip(2); // italic, charset
        r.sz_or_ord();
    }
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        r.align4();
        TemplateItem item;
        r.u32(); // help id
        item.ex_style = r.u32();
        item.style = r.u32();
        item.x = r.s16();
        item.y = r.s16();
        item.cx = r.s16();
        item.cy = r.s16();
        item.id = static_cast<int32_t>(r.u32());
        bool is_ordinal = false;
        uint16_t ordinal = 0;
        item.window_class = r.sz_or_ord(&is_ordinal, &ordinal);
        if (is_ordinal) {
            item.window_class = ClassOfOrdinal(ordinal);
        }
        item.text = r.sz_or_ord();
        r.skip(r.u16()); // creation data
        t.items.push_back(item);
    }
    if (!r.ok()) {
        return std::nullopt;
    }
    return t;
}

} // namespace logmode_test

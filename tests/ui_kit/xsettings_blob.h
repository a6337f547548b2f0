/*
 * Collects settings records as bytes in memory and puts the property's header in front when asked
 * for the result. Integers are written in the chosen byte order as they are added, so msb must be
 * set before the first record.
 */
#pragma once
// Builds the bytes of an _XSETTINGS_SETTINGS property, as a settings manager publishes them.
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::ui::testing {

// In either byte order.
struct XSettingsBlob {
    bool msb = false;
    std::vector<unsigned char> items;
    int count = 0;

    // Keeps the low 16 bits: 0x0102 becomes 01 02 with msb, else 02 01.
    void u16(unsigned v) {
        if (msb) items.insert(items.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        else items.insert(items.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
    }
    // With msb the shifts run 24, 16, 8, 0; otherwise 0, 8, 16, 24.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) items.push_back(static_cast<unsigned char>(v >> (msb ? 24 - 8 * i : 8 * i)));
    }
    // Pads the whole buffer, which suits the string because it starts at a multiple of 4: five
    // characters get three zeros, an empty string none.
    void padded(const std::string& s) {
        items.insert(items.end(), s.begin(), s.end());
        while (items.size() % 4) items.push_back(0);
    }
    // The length is that of the name without padding. Counting here keeps the total right for each
    // kind of record.
    void header(unsigned type, const std::string& name) {
        items.push_back(static_cast<unsigned char>(type));
        items.push_back(0);
        u16(static_cast<unsigned>(name.size()));
        padded(name);
        u32(0);
        ++count;
    }
    XSettingsBlob& string(const std::string& name, const std::string& value) {
        header(1, name);
        u32(static_cast<std::uint32_t>(value.size()));
        padded(value);
        return *this;
    }
    XSettingsBlob& integer(const std::string& name, std::uint32_t v) {
        header(0, name);
        u32(v);
        return *this;
    }
    XSettingsBlob& colour(const std::string& name) {
        header(2, name);
        u32(0), u32(0);
        return *this;
    }
    // Builds a 12-byte header in a second blob, so this object stays unchanged and can take more
    // records afterwards.
    std::vector<unsigned char> bytes() const {
        XSettingsBlob h;
        h.msb = msb;
        h.items = {static_cast<unsigned char>(msb ? 1 : 0), 0, 0, 0};
        h.u32(1), h.u32(static_cast<std::uint32_t>(count));
        h.items.insert(h.items.end(), items.begin(), items.end());
        return h.items;
    }
};

}  // namespace veltrane::ui::testing

/*
 * Reads the properties peculiar to panels and images and hands the others to TControl. A panel's
 * bevels shrink the area that TControl::Loaded gives to an alClient child. An image unpacks its
 * embedded JPEG, and each part is told of a change only after the new state is stored.
 */
#include "vcl/ExtCtrls.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

const std::map<std::string, TBevelCut> kBevelNames = {{"bvNone", TBevelCut::bvNone},
                                                      {"bvLowered", TBevelCut::bvLowered},
                                                      {"bvRaised", TBevelCut::bvRaised}};

// The graphic class named at the head of picture data: a length byte and the class name.
const std::string kJpegClass = "TJPEGImage";

} // namespace

TPanel::TPanel(TControl* parent) : TControl(parent), part_(SetPart(NewPanelPart(*this))) {}

bool TPanel::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "BevelOuter") {
        bevelOuter_ = load.Word(p, kBevelNames);
    } else if (p.name == "BevelInner") {
        bevelInner_ = load.Word(p, kBevelNames);
    } else {
        return TControl::SetProperty(p, load);
    }
    // Reached for the two bevel names only, since the last branch has returned.
    part_->BevelsChanged();
    return true;
}

TRect TPanel::ClientRect() const {
    const TRect& b = BoundsRect();
    return PanelClientRect({b.Width(), b.Height()}, bevelOuter_, bevelInner_);
}

TImage::TImage(TControl* parent) : TControl(parent), part_(SetPart(NewImagePart(*this))) {}

bool TImage::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Stretch") {
        stretch_ = load.Boolean(p);
        part_->PictureChanged();
    } else if (p.name == "Picture.Data") {
        // Length byte, graphic class name, 32-bit little-endian size, then the file's bytes.
        const std::string& stored = load.Binary(p);
        // The class name has 10 characters, so the data must begin with a byte of value 10.
        const std::string head = static_cast<char>(kJpegClass.size()) + kJpegClass;
        if (!stored.starts_with(head)) {
            load.Fail(p.line, "picture data must start with the graphic class", "TJPEGImage");
        }
        const std::string_view rest = std::string_view(stored).substr(head.size());
        // substr clamps: with fewer than four bytes left, sizeBytes comes out short, file is empty
        // and the check below raises.
        const std::string_view sizeBytes = rest.substr(0, 4);
        const std::string_view file = rest.substr(sizeBytes.size());
        std::uint32_t size = 0;
        // Goes from the last byte, the most significant, to the first: 34 12 00 00 in hex gives
        // 0x1234. The unsigned cast stops bytes above 0x7F from sign-extending.
        for (std::size_t i = sizeBytes.size(); i-- > 0;) {
            size = (size << 8) | static_cast<std::uint8_t>(sizeBytes[i]);
        }
        if (sizeBytes.size() != 4 || size != file.size()) {
            load.Fail(p.line, "picture data size does not match its bytes", "Picture.Data");
        }
        try {
            // Assigned only when decoding succeeds, so a failure leaves the former picture.
            picture_ = TJPEGImage::Decode(file);
        } catch (const EReadError&) {
            load.Fail(p.line, "picture data is not a JPEG image", "Picture.Data");
        }
        part_->PictureChanged();
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

// The panel with bevels, and the image that shows a picture held in the form description.
// Declared once; each derives from its platform's part (PlatformControls.h).
#pragma once

#include "PlatformControls.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"

/// A plain area with an outer and an inner one-pixel bevel.
class TPanel : public TPanelPlatform {
public:
    explicit TPanel(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    /// The area inside the bevels.
    TRect ClientRect() const override;

private:
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
};

/// Shows a picture; with Stretch, scaled to fill its whole area without keeping proportions.
class TImage : public TImagePlatform {
public:
    explicit TImage(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    const TBitmap& Picture() const { return picture_; }

private:
    TBitmap picture_;
    bool stretch_ = false;
};

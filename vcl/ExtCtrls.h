// The panel with bevels, and the image that shows a picture held in the form description.
// Each holds its state; its part, made by the platform, draws it.
#pragma once

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

/// A plain area with an outer and an inner one-pixel bevel.
class TPanel : public TControl {
public:
    explicit TPanel(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    /// The area inside the bevels.
    TRect ClientRect() const override;
    TBevelCut BevelOuter() const { return bevelOuter_; }
    TBevelCut BevelInner() const { return bevelInner_; }

private:
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
    // Made last, once the state it reads exists.
    TPanelPart* part_;
};

/// Shows a picture; with Stretch, scaled to fill its whole area without keeping proportions.
class TImage : public TControl {
public:
    explicit TImage(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    const TBitmap& Picture() const { return picture_; }
    bool Stretch() const { return stretch_; }

private:
    TBitmap picture_;
    bool stretch_ = false;
    // Made last, once the state it reads exists.
    TImagePart* part_;
};

// An image list: square images of one size, drawn from picture resources by the native half.
#pragma once

#include "ui/Component.h"

#include <vector>

class TImageList : public TComponent {
  public:
    TImageList(TForm& owner, std::wstring name, int size, std::vector<int> resourceIds,
               bool scaleWithDpi)
        : TComponent(owner, std::move(name)), size_(size), resources_(std::move(resourceIds)),
          scaleWithDpi_(scaleWithDpi) {}
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    // Width and height of each image in design pixels.
    int Size() const { return size_; }
    int Count() const { return static_cast<int>(resources_.size()); }
    const std::vector<int>& ResourceIds() const { return resources_; }
    // The drive pictures keep their 32 pixels at any DPI; the button pictures grow with it.
    bool ScaleWithDpi() const { return scaleWithDpi_; }
    int PixelSize(int dpi) const { return scaleWithDpi_ ? ScaleToDpi(size_, dpi) : size_; }

  private:
    int size_;
    std::vector<int> resources_;
    bool scaleWithDpi_;
};

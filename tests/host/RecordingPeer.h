// Stands in for a control's native half: records what it was told to mirror.
#pragma once

#include "ui/Component.h"

#include <vector>

class RecordingPeer : public NativePeer {
  public:
    explicit RecordingPeer(std::vector<Aspect>& log) : log_(&log) {}
    void Update(Aspect what) override { log_->push_back(what); }

  private:
    std::vector<Aspect>* log_;
};

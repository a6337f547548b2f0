#pragma once
// One of this process's windows as platform code works on it through an X connection of its own
// (a picture put on it before its first GL frame). The window host hands it out and windows pass
// it on as it is; only code that includes platform/x11.h opens it (NativeWindowAccess).
namespace veltrane {

class NativeWindow {
public:
    NativeWindow() = default;
    explicit operator bool() const { return id_ != 0; }
    bool operator==(const NativeWindow&) const = default;

private:
    friend struct NativeWindowAccess;
    explicit NativeWindow(unsigned long id) : id_(id) {}
    unsigned long id_ = 0;
};

}  // namespace veltrane

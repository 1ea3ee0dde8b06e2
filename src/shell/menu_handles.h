// The native menu handles made during one build of a menu, released together.
#pragma once

#include <cstddef>
#include <vector>

#include "shell/backend.h"
#include "shell/result.h"

namespace corvala {

// Every kept handle is released when the owner goes; a window or tray that shows a menu
// keeps its own reference.
class MenuHandles {
  public:
    explicit MenuHandles(Backend& backend) : backend_(&backend) {}
    MenuHandles(const MenuHandles&) = delete;
    MenuHandles& operator=(const MenuHandles&) = delete;
    ~MenuHandles() {
        for (MenuHandle handle : handles_)
            backend_->menu_release(handle);
    }
    // Keeps a freshly made handle, passing its result through.
    Result<MenuHandle> keep(Result<MenuHandle> made) {
        if (made) handles_.push_back(*made);
        return made;
    }
    // Hands a kept handle to the caller, who releases it: the root of a finished menu.
    MenuHandle hand_over(MenuHandle handle) {
        std::erase(handles_, handle);
        return handle;
    }
    std::size_t size() const { return handles_.size(); }

  private:
    Backend* backend_;
    std::vector<MenuHandle> handles_;
};

}  // namespace corvala

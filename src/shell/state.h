// Managed state: values registered once on the application and fetched by their type.
#pragma once

#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace corvala {

class ManagedState {
  public:
    // Registers value as the state of type T. Returns false, keeping the earlier value,
    // when a value of that type is registered already.
    template <class T>
    bool manage(T value) {
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::move(value));
        return true;
    }

    // The registered value of type T, or nullptr.
    template <class T>
    T* try_get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return static_cast<T*>(it->second.get());
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace corvala

// Registered listeners keyed by the id their registration returned: one registry per kind of
// listener, the removal of an id that works, and a dispatch that a listener may change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvala {

using ListenerId = std::uint64_t;

// Hands out listener ids 1, 2, 3, ..., never one twice. Registries that share one counter
// never share an id, so one removal by id can ask each of them.
class ListenerIds {
  public:
    ListenerId take() { return next_++; }

  private:
    ListenerId next_ = 1;
};

// The listeners of one kind, each a record `T` under its id, in registration order.
template <class T>
class Listeners {
  public:
    // Ids from a counter of its own.
    Listeners() = default;
    // Ids from `ids`, shared with other registries; `ids` outlives the registry.
    explicit Listeners(ListenerIds& ids) : shared_(&ids) {}

    ListenerId add(T record) {
        const ListenerId id = shared_ ? shared_->take() : own_.take();
        entries_.push_back(Entry{id, std::move(record)});
        return id;
    }

    // Whether `id` was registered here; an unknown id changes nothing.
    bool remove(ListenerId id) {
        return std::erase_if(entries_, [id](const Entry& e) { return e.id == id; }) > 0;
    }

    // Removes every listener for which `pred(id, record)` holds.
    template <class Pred>
    void remove_if(Pred pred) {
        std::erase_if(entries_, [&](const Entry& e) { return pred(e.id, e.record); });
    }

    // Calls `visit(id, record)` for each listener registered when the dispatch began and still
    // registered when its turn comes; one added meanwhile waits for the next dispatch. Each
    // gets a copy of its record, so a listener may remove itself or others while it runs.
    template <class Visit>
    void dispatch(Visit&& visit) const {
        std::vector<ListenerId> ids;
        ids.reserve(entries_.size());
        for (const Entry& e : entries_)
            ids.push_back(e.id);
        for (ListenerId id : ids) {
            // Ids only grow, so the entries stay sorted by id.
            auto it =
                std::lower_bound(entries_.begin(), entries_.end(), id,
                                 [](const Entry& e, ListenerId wanted) { return e.id < wanted; });
            if (it == entries_.end() || it->id != id) continue;
            T record = it->record;
            visit(id, record);
        }
    }

    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        ListenerId id;
        T record;
    };
    ListenerIds own_;
    ListenerIds* shared_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace corvala

/*
 * Keeps a tree of owned components and, beside it, links between components that must hear of each
 * other's end. Destruction has a fixed order: notices go out, owned children are deleted from the
 * last to the first, then the component leaves its owner's list.
 */
#include "platform/Component.h"

#include <algorithm>

namespace cport {

TComponent::TComponent(TComponent* owner, bool ownedByOwner) : owner_(owner) {
    // Without ownership `owner_` is still set, but the owner's list does not hold this component
    // and so will not delete it.
    if (owner_ && ownedByOwner) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
    SendRemovalNotices();
    while (!owned_.empty()) {
        TComponent* child = owned_.back();
        owned_.pop_back();
        // The child is already off the list; clearing its owner keeps its destructor from
        // searching the list this loop is emptying.
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_) {
        auto& list = owner_->owned_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TComponent::SendRemovalNotices() {
    // Tell everyone who asked; they may unbind from us and call back into Unlink.
    while (!notified_.empty()) {
        // The last entry is taken anew on each pass because a callback may change the list. The
        // other side drops its link before it is notified.
        TComponent* other = notified_.back();
        notified_.pop_back();
        other->Unlink(this);
        other->Notification(this, TOperation::opRemove);
    }
}

void TComponent::Loaded() {
    loading_ = false;
}

// The link is stored on both sides so that whichever goes first can remove itself from the other.
// The searches keep a repeated request from giving two notices.
void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(notified_.begin(), notified_.end(), other) == notified_.end()) notified_.push_back(other);
    if (std::find(other->notified_.begin(), other->notified_.end(), this) == other->notified_.end())
        other->notified_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (!other) return;
    Unlink(other);
    other->Unlink(this);
}

void TComponent::Unlink(TComponent* other) {
    notified_.erase(std::remove(notified_.begin(), notified_.end(), other), notified_.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

void LoadLayout(TComponent& root, const std::vector<TComponent*>& extra) {
    std::vector<TComponent*> all{&root};
    // Goes by index because push_back may move the vector's storage. Owners come before what they
    // own.
    for (size_t i = 0; i < all.size(); ++i)
        for (TComponent* c : all[i]->Components())
            all.push_back(c);
    for (TComponent* c : extra)
        if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
    for (TComponent* c : all)
        c->Loaded();
}

} // namespace cport

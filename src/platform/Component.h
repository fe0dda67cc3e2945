#pragma once
// The component model the serial components are built on: an owner that frees what
// it owns, a name, loading and design state, Loaded() once a layout has set the
// properties, and removal notices. Visual controls are Qt widgets that also carry
// this base; a widget is freed by its Qt parent, never by the component owner.
#include <string>
#include <vector>

namespace cport {

enum class TOperation { opInsert, opRemove };

class TComponent {
public:
    // A non-null owner takes ownership (frees this in its destructor) unless ownedByOwner is false.
    explicit TComponent(TComponent* owner = nullptr, bool ownedByOwner = true);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    bool Loading() const { return loading_; }
    bool Designing() const { return designing_; }
    void SetDesigning(bool on) { designing_ = on; }
    // A layout calls BeginLoading, sets properties, then Loaded on every component.
    void BeginLoading() { loading_ = true; }
    virtual void Loaded();

    // Asks `other` to tell this component (through Notification) when it is destroyed.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);
    virtual void Notification(TComponent* component, TOperation operation);

    const std::vector<TComponent*>& Components() const { return owned_; }

protected:
    // Sends the removal notices now. The destructor does it too, but only after derived
    // parts are gone; a derived class whose clients call back into it on removal sends
    // them early from its own destructor.
    void SendRemovalNotices();

private:
    void Unlink(TComponent* other);

    TComponent* owner_;
    std::string name_;
    bool loading_ = false;
    bool designing_ = false;
    std::vector<TComponent*> owned_;
    std::vector<TComponent*> notified_; // components told about each other's removal, both ways
};

// Runs Loaded() on a whole layout: `root` and everything it owns, after loading.
void LoadLayout(TComponent& root, const std::vector<TComponent*>& extra = {});

} // namespace cport

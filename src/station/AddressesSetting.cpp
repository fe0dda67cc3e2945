#include "station/AddressesSetting.h"

#include "station/NumberSetting.h"

int StoredAddresses() {
    return StoredNumberSetting("Addresses", 1, kMaxAddresses, 1);
}

void StoreAddresses(int addresses) {
    StoreNumberSetting("Addresses", addresses, 1, kMaxAddresses, "addresses per board");
}

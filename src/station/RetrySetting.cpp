/*
 * Loads and saves the retry count, both held to 0 through kMaxRetries.
 */
#include "station/RetrySetting.h"

#include "station/NumberSetting.h"

int StoredRetries() {
    return StoredNumberSetting("Retries", 0, kMaxRetries, 0);
}

void StoreRetries(int retries) {
    StoreNumberSetting("Retries", retries, 0, kMaxRetries, "retries");
}

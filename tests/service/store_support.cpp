#include "store_support.h"

#include <future>

std::string addAndWait(service::CountdownStore& store, service::Countdown countdown) {
    std::promise<service::AddResult> added;
    std::future<service::AddResult> result = added.get_future();
    store.add(std::move(countdown),
              [&added](service::AddResult outcome) { added.set_value(std::move(outcome)); });
    service::AddResult outcome = result.get();
    if (!outcome.id) {
        throw service::StoreError(outcome.fault, "the countdown could not be stored");
    }
    return *outcome.id;
}

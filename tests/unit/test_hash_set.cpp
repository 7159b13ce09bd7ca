// The hash sets: members counted up and down as they come and go, against
// a plain map, through the table's growth and its remaking.
#include <cstdio>
#include <map>
#include <random>

#include "check.h"
#include "hash_set.h"

int main()
{
    hash_counts_t counts = {};
    std::map<uint64_t, size_t> model;
    std::mt19937_64 random(7);
    // few members at a time, many over the run: counts down to 0 leave
    // their slots taken until the table is remade
    for (int step = 0; step < 200000; ++step) {
        uint64_t hash = hash_bytes(reinterpret_cast<const char *>(&step), sizeof step) % 5000 + 1;
        if (step % 3 == 2)
            hash = random() % 5000 + 1;
        bool up = model[hash] == 0 || random() % 2 == 0;
        hash_counts_change(&counts, hash, up);
        model[hash] += up ? 1 : -1;
        if (step % 997 == 0)
            for (const auto &[member, count] : model)
                CHECK(hash_counts_of(&counts, member) == count, "count of %llu", (unsigned long long)member);
    }
    for (const auto &[member, count] : model)
        CHECK(hash_counts_of(&counts, member) == count, "count of %llu", (unsigned long long)member);
    CHECK(counts.capacity <= 4 * 16384, "the table stays near its members: %zu slots", counts.capacity);
    // what was never counted, and counting it down, change nothing
    hash_counts_change(&counts, 999999, false);
    CHECK(hash_counts_of(&counts, 999999) == 0, "never counted");
    hash_counts_clear(&counts);
    CHECK(hash_counts_of(&counts, 1) == 0 && counts.capacity == 0, "cleared");
    hash_counts_change(&counts, 5, false);
    CHECK(hash_counts_of(&counts, 5) == 0, "down in an empty table");

    hash_set_t set = {};
    for (uint64_t k = 1; k <= 10000; ++k)
        CHECK(hash_set_add(&set, k * 7919), "added %llu", (unsigned long long)k);
    CHECK(!hash_set_add(&set, 7919) && hash_set_has(&set, 10000 * 7919ull) && !hash_set_has(&set, 3), "members");
    hash_set_clear(&set);
    return check_status();
}

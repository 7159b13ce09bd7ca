// The walk's frontier against a plain stack: items pushed and taken in
// runs, through spills to its file and back, with a bound small enough
// that most of them spill; and one that can't spill keeps all in memory.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "frontier.h"

// Drives the frontier with random runs of pushes and takes and keeps a plain vector beside it as
// the truth. push adds the same item to both; take compares the two tops and then drops them
// together. run repeats this with a memory bound and a temporary directory, and at last drains
// both to empty.
struct model_item_t {
    uintptr_t parent;
    uintptr_t record;
    bool entered;
    std::string name;
    // Kept apart from the text so that an item pushed with null facts must come back with null
    // facts.
    bool has_facts;
    std::string facts;
};

static void push(frontier_t *frontier, std::vector<model_item_t> *model, std::mt19937 &random, int n)
{
    // Braced initialisers are evaluated left to right, so the random draws have a fixed order and
    // each run repeats exactly.
    model_item_t item = {static_cast<uintptr_t>(random()), static_cast<uintptr_t>(random()), random() % 2 == 0,
                         std::string(random() % 40, static_cast<char>('a' + n % 26)), random() % 3 == 0, {}};
    item.name += std::to_string(n);
    if (item.has_facts)
        item.facts = "type=dir;size=" + std::to_string(n) + ";";
    // The name and facts point into the local item, which is gone on return, so take can only find
    // them later if the frontier keeps its own copy.
    frontier_item_t pushed = {reinterpret_cast<void *>(item.parent), reinterpret_cast<void *>(item.record),
                              item.entered, item.name.data(), item.name.size(),
                              item.has_facts ? item.facts.data() : nullptr, item.facts.size()};
    frontier_push(frontier, &pushed);
    model->push_back(item);
}

// The model must not be empty, as back() is called without a test.
static void take(frontier_t *frontier, std::vector<model_item_t> *model)
{
    frontier_item_t item;
    CHECK(frontier_top(frontier, &item), "an item where %zu are left", model->size());
    // A reference into the model, so pop_back has to stay the last step.
    const model_item_t &want = model->back();
    CHECK(reinterpret_cast<uintptr_t>(item.parent) == want.parent && reinterpret_cast<uintptr_t>(item.record) == want.record &&
              item.entered == want.entered,
          "the records of %s", want.name.c_str());
    CHECK(std::string(item.name, item.name_length) == want.name, "name %s", want.name.c_str());
    CHECK((item.facts != nullptr) == want.has_facts &&
              (!want.has_facts || std::string(item.facts, item.facts_length) == want.facts),
          "facts of %s", want.name.c_str());
    frontier_pop(frontier);
    model->pop_back();
}

static void run(size_t bound, const char *tmpdir, bool spills)
{
    // Set before the first push, so it is in place before anything can spill.
    setenv("TMPDIR", tmpdir, 1);
    frontier_t frontier = {};
    frontier.memory_bound = bound;
    std::vector<model_item_t> model;
    std::mt19937 random(11);
    int n = 0;
    for (int round = 0; round < 40; ++round) {
        // Up to 2999 pushes against 2499 takes: the stack grows by some 250 items a round on
        // average, well past the bound.
        int pushes = static_cast<int>(random() % 3000), takes = static_cast<int>(random() % 2500);
        for (int k = 0; k < pushes; ++k)
            push(&frontier, &model, random, n++);
        for (int k = 0; k < takes && !model.empty(); ++k)
            take(&frontier, &model);
        // For a bound of 8192 this allows 20480 bytes. It is not asked of the run that can't
        // spill, which has to hold everything.
        CHECK(frontier.length <= 2 * bound + 4096 || !spills, "memory held to the bound: %zu bytes", frontier.length);
    }
    CHECK(frontier.spill_open == spills, "a file %s", spills ? "spilled to" : "where none can be had");
    while (!model.empty())
        take(&frontier, &model);
    frontier_item_t item;
    CHECK(frontier_empty(&frontier) && !frontier_top(&frontier, &item), "empty at the end");
    frontier_clear(&frontier);
}

int main()
{
    run(8192, "/tmp", true);
    run(8192, "/nonexistent-dir-for-frontier", false);
    return check_status();
}

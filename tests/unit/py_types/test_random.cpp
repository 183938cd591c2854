// Randomized differential runs: sequences of list and dict operations replayed on the firmware's
// objects, compared with CPython's final contents (dicts by sorted items, OrderedDicts in order).
#include <fstream>
#include <sstream>

#include "py/runtime.h"
#include "py_env.h"

namespace {

// Replays recorded sequences of container operations and compares the outcome with a table. A row
// holds the container kind, steps separated by semicolons, and the expected final contents after
// an arrow. The function here cuts rows into fields, apply runs one step and reports the exception
// type it raised, and the test checks that report before moving on. The steps of a row share one
// object, so a wrong step also shows in later steps and in the final contents.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) {
        out.push_back(cur);
    }
    // getline yields no field after a trailing separator, so it is added here: "a," gives "a" and
    // an empty string. An empty input gives no fields at all.
    if (!s.empty() && s.back() == sep) {
        out.push_back("");
    }
    return out;
}

// Applies one operation; returns the exception type name or "".
std::string apply(const std::string &kind, ov_obj_t obj, const std::string &op) {
    std::vector<std::string> a = split(op, '@');
    // Padding to four fields lets the code below read a[1] to a[3] even for a step without
    // arguments, such as reverse.
    a.resize(4);
    // The conversion happens on use, so fields that are empty or hold lists do no harm while the
    // operation does not ask for them as a number.
    auto I = [&](size_t i) { return small(std::stoi(a[i])); };
    // Host memory is prepared before the protected part: an exception skips destructors.
    std::vector<std::pair<int, int>> pairs_in;
    // Reads text such as "1:2,3:4" into pairs. Fields without a colon are skipped, so this can run
    // for the other operations too.
    for (const std::string &p : split(a[1], ',')) {
        size_t colon = p.find(':');
        if (!p.empty() && colon != std::string::npos) {
            pairs_in.emplace_back(std::stoi(p.substr(0, colon)), std::stoi(p.substr(colon + 1)));
        }
    }
    std::vector<int> values_in;
    // setslice has its two bounds first, so its values are in field 3; the others have them in
    // field 1. The update operation is left out below because its field holds pairs, not plain
    // numbers.
    for (const std::string &v : split(a[a[0] == "setslice" ? 3 : 1], ',')) {
        if (!v.empty() && a[0] != "update") {
            values_in.push_back(std::stoi(v));
        }
    }
    // Builds the list object from the numbers parsed earlier, and only when extend or setslice
    // needs it.
    auto values = [&]() {
        ov_obj_t l = list_of({});
        for (int v : values_in) {
            ov_obj_list_append(l, small(v));
        }
        return l;
    };
    ov_obj_t exc_type_name = OV_OBJ_NULL;
    nlr_buf_t nlr;
    // A raise inside this block jumps back to here with a nonzero result and continues after the
    // block, skipping the rest of the step.
    if (nlr_push(&nlr) == 0) {
        const std::string &name = a[0];
        if (kind == "list") {
            if (name == "append")
                call_method(obj, "append", {I(1)});
            else if (name == "insert")
                call_method(obj, "insert", {I(1), I(2)});
            else if (name == "pop")
                call_method(obj, "pop", {I(1)});
            else if (name == "remove")
                call_method(obj, "remove", {I(1)});
            else if (name == "extend")
                call_method(obj, "extend", {values()});
            else if (name == "set")
                ov_obj_subscr(obj, I(1), I(2));
            else if (name == "del")
                ov_obj_subscr(obj, I(1), OV_OBJ_NULL);
            else if (name == "setslice")
                ov_obj_subscr(obj, ov_obj_new_slice(I(1), I(2), ov_const_none), values());
            else if (name == "delslice")
                ov_obj_subscr(obj, ov_obj_new_slice(I(1), I(2), ov_const_none), OV_OBJ_NULL);
            else if (name == "sort")
                call_method(obj, "sort", {}, {{"reverse", ov_obj_new_bool(a[1] == "1")}});
            else if (name == "reverse")
                call_method(obj, "reverse");
            else if (name == "index")
                call_method(obj, "index", {I(1)});
            else
                ADD_FAILURE() << op;
        } else {
            if (name == "set")
                ov_obj_subscr(obj, I(1), I(2));
            else if (name == "del")
                ov_obj_subscr(obj, I(1), OV_OBJ_NULL);
            else if (name == "pop")
                call_method(obj, "pop", {I(1)});
            else if (name == "setdefault")
                call_method(obj, "setdefault", {I(1), I(2)});
            else if (name == "popitem")
                call_method(obj, "popitem");
            else if (name == "move")
                call_method(obj, "move_to_end", {I(1), ov_obj_new_bool(a[2] == "1")});
            else if (name == "update") {
                // The method gets a list of two-item tuples, which keeps the order of the pairs
                // and any repeated keys.
                ov_obj_t pairs = list_of({});
                for (const auto &p : pairs_in) {
                    ov_obj_list_append(pairs, tuple_of({small(p.first), small(p.second)}));
                }
                call_method(obj, "update", {pairs});
            } else
                ADD_FAILURE() << op;
        }
        // Needed only when nothing was raised, to unlink the handler before the function returns.
        nlr_pop();
        return "";
    }
    // The variable holds the exception object itself; its type name is taken in the next step.
    exc_type_name = OV_OBJ_FROM_PTR(nlr.ret_val);
    return ov_obj_get_type_str(exc_type_name);
}

TEST(Random, ListAndDictSequencesAgainstCPython) {
    std::ifstream in(TW_RANDOM_CASES);
    ASSERT_TRUE(in.good()) << TW_RANDOM_CASES;
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        // In "list append@1;pop@5!IndexError => [1]" the first space is at 4 and the arrow at 30,
        // so the steps are the 30 - 4 - 1 = 25 characters from position 5.
        size_t sp = line.find(' ');
        size_t arrow = line.find(" => ");
        std::string kind = line.substr(0, sp);
        std::string expected = line.substr(arrow + 4);
        ov_obj_t obj = kind == "list" ? list_of({}) : call_type(kind == "dict" ? &ov_type_dict : &ov_type_ordereddict);
        for (const std::string &step : split(line.substr(sp + 1, arrow - sp - 1), ';')) {
            // A step may end in ! and the exception it must raise. Without the mark the whole step
            // is the operation, and it must succeed.
            size_t bang = step.find('!');
            std::string op = step.substr(0, bang);
            std::string want = bang == std::string::npos ? "" : step.substr(bang + 1);
            // An expected exception does not end the row: the next step runs on the same object,
            // which shows whether the failed one left it intact.
            EXPECT_EQ(apply(kind, obj, op), want) << kind << " " << op << " in line " << n;
        }
        std::string got;
        if (kind == "list") {
            got = repr(obj);
        } else {
            ov_obj_t items = call_type(&ov_type_list, {call_method(obj, "items")});
            if (kind == "dict") {
                // The order of a plain dict is not part of the comparison, so its items are
                // sorted. An OrderedDict is left as it is, because there the order is what is
                // being tested.
                call_method(items, "sort");
            }
            got = repr(items);
        }
        EXPECT_EQ(got, expected) << "line " << n << ": " << line.substr(0, 200);
        n++;
    }
    // The exact row count catches a table that was cut short or read only in part.
    EXPECT_EQ(n, 450u);
}

}  // namespace

// Until the duplicate-checking module is part of the build, the pipeline tests answer
// its inquiry themselves. The definitions are weak: the real module's take over as
// soon as it is linked.
#include "pipeline_dupcheck_helper.h"

#include "processor/dupcheck.h"

namespace krv {

test::DupAnswer& test::dupAnswer() {
    static DupAnswer answer;
    return answer;
}

__attribute__((weak)) int checkDuplicates(int mode, FileEntry& entry) {
    test::DupAnswer& answer = test::dupAnswer();
    ++answer.calls;
    if (mode != kDupInquire) return 0;
    entry.dupCount = answer.dupCount;
    entry.exeDupCount = answer.exeDupCount;
    entry.dupPercent = answer.dupPercent;
    entry.exeDupPercent = answer.exeDupPercent;
    return answer.result;
}

__attribute__((weak)) bool isDuplicateVerdict(const FileEntry& entry, int totalLimit,
                                              int execLimit) {
    return (entry.exeDupPercent > execLimit && entry.dupPercent >= totalLimit) ||
           (entry.dupPercent > totalLimit && entry.exeCount == 0);
}

}  // namespace krv

// How the work on one operand ended, as the run goes on from it.
#ifndef DRAVEL_OUTCOME_H
#define DRAVEL_OUTCOME_H

enum data_outcome_t {
    DATA_OK,        // the data went where it had to
    DATA_MISSING,   // the server answered that the path isn't there (dravel-exists)
    DATA_FAILED,    // the operand failed even if its operation completed without error
    DATA_STOP,      // nothing more can be written: the run stops, failed
};

// The exit status of a run that was STATUS before an operand that ended
// in OUTCOME: 1 once a path was answered missing, FAILURE once any failed.
inline int status_after(int status, data_outcome_t outcome, int failure)
{
    if (outcome == DATA_MISSING && status == 0)
        return 1;
    if (outcome != DATA_OK && outcome != DATA_MISSING)
        return failure;
    return status;
}

#endif

// How the work on one operand ended, as the run goes on from it.
#ifndef DRAVEL_OUTCOME_H
#define DRAVEL_OUTCOME_H

enum data_outcome_t {
    DATA_OK,        // the data went where it had to
    DATA_MISSING,   // the server answered that the path isn't there (dravel-exists)
    DATA_FAILED,    // the operand failed even if its operation completed without error
    DATA_STOP,      // nothing more can be written: the run stops, failed
};

#endif

// Process-wide objects and their start-up order; linked only by the programs and engine-level tests.

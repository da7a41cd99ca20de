// Large pictures are allowed, so a declared size alone may ask for gigabytes. Above 512 MB the
// allocator says no (as the system would on a smaller machine) instead of stopping the run;
// the readers must then report the system error.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=512";
}

/* A library for the stress test to load and unload while launches run: each
 * dlopen() and dlclose() of it takes the dynamic loader's lock. */
int quillet_stress_plugin_value(void);

int quillet_stress_plugin_value(void)
{
    return 42;
}

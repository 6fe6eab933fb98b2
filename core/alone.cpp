// The whole of one core library linked with nothing above it (see
// core/CMakeLists.txt): it builds only if the library reaches no higher.
int main()
{
    return 0;
}

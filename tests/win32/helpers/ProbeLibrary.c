/* A library with one dependency of its own, to see where that dependency is looked for. */
__declspec(dllimport) int CvProbeDependency(void);
__declspec(dllexport) int CvProbe(void) {
    return CvProbeDependency() + 1;
}

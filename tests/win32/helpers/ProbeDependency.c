/* What the probe library imports; found beside the probe or not at all. */
__declspec(dllexport) int CvProbeDependency(void) {
    return 7;
}

// The program of a layer's link probe: nothing calls into the layer, so its objects come in
// whole and every symbol they use must come from the layers below.
int main() {
    return 0;
}

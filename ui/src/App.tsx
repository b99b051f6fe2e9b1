// The root component. It only lays out the empty window until the
// application shell takes its place.
export function App() {
  return (
    <main className="flex h-screen w-screen select-none items-center justify-center bg-surface text-fg">
      <h1 className="text-2xl font-semibold tracking-tight">Morvo</h1>
    </main>
  );
}

export function StartPage() {
  return (
    <main className="start-page">
      <img src="/logo_light.png" alt="Corvel Stelo" className="start-logo" />
      <h1>Corvel Stelo</h1>
    </main>
  );
}

// The login page: the user and password go to /api/login; a session
// cookie comes back, and the screen page loads in its place.
const form = document.getElementById('login');
const error = document.getElementById('login-error');

form.addEventListener('submit', async (e) => {
  e.preventDefault();
  error.textContent = '';
  const body = {
    user: document.getElementById('login-user').value,
    password: document.getElementById('login-password').value,
  };
  try {
    const res = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (res.status === 204) {
      location.replace('/');
      return;
    }
    const data = await res.json().catch(() => null);
    error.textContent = (data && data.error) || res.statusText;
  } catch (err) {
    error.textContent = `the server cannot be reached: ${err.message}`;
  }
});

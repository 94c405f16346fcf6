import { createRouter, createWebHashHistory } from 'vue-router'
import { loadSession } from './api.js'

// Pages are separate files, fetched the first time their route is entered.
const routes = [
  { path: '/login', component: () => import('./views/Login.vue'), meta: { public: true } },
  {
    path: '/',
    component: () => import('./views/Layout.vue'),
    redirect: '/dashboard',
    children: [
      { path: 'dashboard', component: () => import('./views/Dashboard.vue'), meta: { title: '概览' } },
      { path: 'clients', component: () => import('./views/Clients.vue'), meta: { title: '客户端' } },
      { path: 'proxies', component: () => import('./views/Proxies.vue'), meta: { title: '代理规则' } },
      { path: 'traffic', component: () => import('./views/Traffic.vue'), meta: { title: '流量统计' } },
      { path: 'logs', component: () => import('./views/Logs.vue'), meta: { title: '连接日志' } },
      { path: 'settings', component: () => import('./views/Settings.vue'), meta: { title: '服务端设置' } },
    ],
  },
]

const router = createRouter({
  history: createWebHashHistory(),
  routes,
})

// Every page but the login page needs a live session; the first check after a reload also
// brings back the CSRF token.
router.beforeEach(async (to) => {
  if (to.meta.public) return true
  try {
    await loadSession()
    return true
  } catch {
    return '/login'
  }
})

export default router
